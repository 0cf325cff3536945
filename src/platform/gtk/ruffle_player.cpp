/*
 * Runs a Flash movie in Ruffle inside a WebKit web view, answering as the Flash control. The view
 * loads a page from a private URI scheme, and ServeRequest serves the generated page, the loaded
 * movie's bytes and the runtime's files from it. Each script message from the page is copied into
 * a PageMessage and handled later in a task on the desktop loop; a shared alive flag stops such
 * tasks once the player is destroyed. Load stores the movie and loads the page; the page's "ready"
 * lets StartMovieIfReady call launcherLoad and sends any queued calls. CallFunction blocks by
 * turning the loop until the asynchronous script call answers. A one-second watchdog checks
 * heartbeats while the view is shown, and Failed reloads the page up to kMaxReloads times before
 * showing a failure page.
 */
#include "platform/gtk/ruffle_player.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "platform/desktop.h"
#include "platform/flash/flash_runtime.h"
#include "platform/flash/movie_script.h"
#include "platform/flash/swf_movie.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/ruffle_page.h"
#include "platform/gtk/web_engine.h"
#include "platform/text.h"

#include <libsoup/soup.h>

namespace platform {
namespace {

// Registered with the web engine in CreateView; the page URI and the origin the socket bridge
// expects both use it.
constexpr char kScheme[] = "launcher-player";
constexpr char kPageUri[] = "launcher-player://player/index.html";
constexpr char kOrigin[] = "launcher-player://player";
// Data key under which the web view carries a pointer to its player, so the static scheme handler
// can find it; Detach clears it, so later requests get not-found.
constexpr char kOwnerKey[] = "launcher-ruffle-player";

// Returns otherwise both when the variable is unset and when it is set to an empty string.
const char* Env(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? value : otherwise;
}

// Accepts "always", and "ondemand" only when built against WebKit older than 2.43; any other
// value, or none, gives never.
WebKitHardwareAccelerationPolicy AccelerationPolicy() {
    std::string policy = Env("LAUNCHER_FLASH_ACCELERATION", "never");
    if (policy == "always")
        return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
#if !WEBKIT_CHECK_VERSION(2, 43, 0)
    if (policy == "ondemand")
        return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
#endif
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// Gives the property's string form, or an empty string when it is missing, undefined or null; the
// returned value's reference is dropped either way.
std::string Property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
        char* text = jsc_value_to_string(value);
        out = text ? text : "";
        g_free(text);
    }
    if (value)
        g_object_unref(value);
    return out;
}

// Seven characters plus the terminator fit in text; RGB(255, 128, 0) becomes "#FF8000".
std::string Hex(COLORREF c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// A port number as flash variables carry it, or 0.
int PortOf(const std::string& value) {
    // A leading zero is refused, so "0" and "080" give 0; "8080" gives 8080, and "70000" passes
    // the length check but is refused as above 65535.
    if (value.empty() || value.size() > 5 || value[0] == '0')
        return 0;
    int port = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return 0;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
}

} // namespace

// What the page said, read out of its JavaScript value inside the signal
// and handled later from the loop.
struct PageMessage {
    // list is filled when the page's args is an array, args when it is a single string.
    std::string type, name, text, command, args;
    std::vector<std::string> list;
    bool playing = false;
    bool hidden = false;
};

// Shared by CallFunction's wait, the script call's completion and the waiting_ queue; done is set
// on an answer, when there is no view, or by Detach, and ok only when the answer carried an xml
// property.
struct RufflePlayer::Call {
    std::string name;
    std::vector<std::string> args;
    bool done = false;
    bool ok = false;
    std::string xml;
    std::string error; // the page's exception, when it threw
};

// The native view that the window system places: the web view in the GTK
// backend's host, and whether it is shown, for the watchdog.
class RufflePlayer::PlayerView : public NativeView {
public:
    // The alive flag is held weakly, so placing the view after the player is destroyed never
    // reaches owner_.
    PlayerView(std::unique_ptr<NativeView> host, RufflePlayer* owner)
        : host_(std::move(host)), owner_(owner), alive_(owner->alive_) {}
    void Place(const Placement& placement) override {
        host_->Place(placement);
        // Counts as shown only when the placement says so and its visible rectangle is not empty.
        if (auto alive = alive_.lock(); alive && *alive)
            owner_->Shown(placement.shown && !placement.visible.IsEmpty());
    }
    void Focus(bool focused) override { host_->Focus(focused); }

private:
    std::unique_ptr<NativeView> host_;
    RufflePlayer* owner_;
    std::weak_ptr<bool> alive_;
};

// alive_ is shared with tasks, views and waits, which hold it weakly or copy it; the destructor
// sets it false.
RufflePlayer::RufflePlayer(GtkBackend& backend)
    : backend_(backend), alive_(std::make_shared<bool>(true)) {}

// Detach first removes the watchdog and the signal handlers; then the flag turns false, so tasks
// already posted skip the player and a CallFunction still waiting returns E_FAIL.
RufflePlayer::~RufflePlayer() {
    Detach();
    *alive_ = false;
}

void RufflePlayer::Log(const std::string& line) {
    FlashPlayer::LogToSink("flash: " + line);
}

void* RufflePlayer::QueryInterface(const char* iid) {
    std::string id = iid ? iid : "";
    if (id == IShockwaveFlash::kIid)
        return static_cast<IShockwaveFlash*>(this);
    if (id == IPersistStreamInit::kIid)
        return static_cast<IPersistStreamInit*>(this);
    return nullptr;
}

// --- the view ------------------------------------------------------------------------

void RufflePlayer::Attach(Window& site) {
    // When the bridge cannot start it is dropped, and SocketProxies then lists no proxies.
    Control::Attach(site);
    bridge_ = std::make_unique<SocketBridge>([this](const std::string& line) { Log(line); });
    bridge_->SetExpectedOrigin(kOrigin);
    if (!bridge_->Start())
        bridge_.reset();
    CreateView();
    site.AttachNativeView(
        std::make_unique<PlayerView>(backend_.HostWidget(&site, GTK_WIDGET(view_)), this));
    // The tick only posts a task; the check itself runs from the loop.
    watchdog_ = g_timeout_add(1000, OnWatchdogTick, this);
    // Load only loads the page when a view exists, so a movie loaded before attaching is shown
    // from here.
    if (loaded_)
        LoadPage();
}

void RufflePlayer::CreateView() {
    WebEngine& web = backend_.Web();
    web.AddScheme(kScheme, ServeRequest);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, AccelerationPolicy());
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    content_ = webkit_user_content_manager_new();
    // The signal is connected before the handler is registered, so no early message is missed.
    g_signal_connect(content_, "script-message-received::player", G_CALLBACK(OnScriptMessage),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_, "player");
    // The floating reference is sunk and kept as the player's own; Detach releases it.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.Context(), "settings", settings,
                     "user-content-manager", content_, nullptr)));
    g_object_unref(settings);
    // Lets ServeRequest find this player from the request's view.
    g_object_set_data(G_OBJECT(view_), kOwnerKey, this);
    GdkRGBA background{0, 0, 0, 1};
    gdk_rgba_parse(&background, background_.c_str());
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnProcessTerminated), this);
}

// Tears down in reverse: watchdog, view, content manager, bridge, then queued calls. Handlers are
// disconnected by data before each unref, so no callback reaches this player afterwards.
void RufflePlayer::Detach() {
    if (watchdog_)
        g_source_remove(watchdog_);
    watchdog_ = 0;
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_set_data(G_OBJECT(view_), kOwnerKey, nullptr);
        webkit_web_view_stop_loading(view_);
        g_object_unref(view_);
        view_ = nullptr;
    }
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        webkit_user_content_manager_unregister_script_message_handler(content_, "player");
        g_object_unref(content_);
        content_ = nullptr;
    }
    bridge_.reset();
    // Queued calls were never sent; marking them done ends their CallFunction wait, which then
    // fails as not ok.
    for (auto& call : waiting_)
        call->done = true;
    waiting_.clear();
    // Cleared so a later attach waits for a fresh "ready" before starting the movie.
    pageReady_ = movieStarted_ = movieLoaded_ = false;
    Control::Detach();
}

bool RufflePlayer::HandleMessage(UINT message, WPARAM, LPARAM, LRESULT* result) {
    switch (message) {
    // The erase is reported as done, so the site does not erase over the view.
    case WM_ERASEBKGND:
        *result = TRUE;
        return true;
    case WM_PAINT: // what shows until the view covers it
        if (Canvas* dc = site_->BeginPaint()) {
            GdkRGBA c{1, 1, 1, 1};
            gdk_rgba_parse(&c, background_.c_str());
            // Colour channels run from 0 to 1 and are scaled and truncated, so 0.5 gives 127.
            dc->FillRect(site_->GetClientRect(),
                         RGB(static_cast<int>(c.red * 255), static_cast<int>(c.green * 255),
                             static_cast<int>(c.blue * 255)));
        }
        *result = 0;
        return true;
    default:
        return false;
    }
}

void RufflePlayer::Shown(bool shown) {
    if (shown && !shown_)
        lastBeat_ = Desktop::Get().Now(); // hidden pages may beat slowly: the count starts again
    shown_ = shown;
}

// --- the page ------------------------------------------------------------------------

void RufflePlayer::LoadPage() {
    // Without a view there is nothing to load; Attach loads the page later.
    if (!view_)
        return;
    // The new page must say "ready" again before the movie starts, and the heartbeat count starts
    // from now.
    pageReady_ = movieStarted_ = movieLoaded_ = false;
    lastBeat_ = Desktop::Get().Now();
    webkit_web_view_load_uri(view_, kPageUri);
}

// Serves the page, the movie and runtime files only to a view owned by a player; every other
// request, or one from no player's view, is finished with not-found.
void RufflePlayer::ServeRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* self =
        view ? static_cast<RufflePlayer*>(g_object_get_data(G_OBJECT(view), kOwnerKey)) : nullptr;
    std::string path = webkit_uri_scheme_request_get_path(request);
    // Heap-allocated because the GBytes made from it owns it; the free function below deletes it
    // when the last reference goes.
    auto* body = new std::string;
    std::string type;
    bool found = false;
    if (self && (path == "/" || path == "/index.html")) {
        RufflePageOptions options;
        options.background = self->background_;
        options.renderer = Env("LAUNCHER_FLASH_RENDERER", "canvas");
        options.containerFunctions = FlashContainerFunctions();
        // CallFunction waits two seconds longer than this, so the page's own timeout answer
        // normally comes first.
        options.callWaitMs = kCallLimitMs;
        *body = RufflePage(options);
        type = "text/html";
        found = true;
    } else if (self && path == "/movie.swf") {
        // The movie is copied on each request, so a reload serves whatever Load stored last.
        body->assign(self->movie_.begin(), self->movie_.end());
        type = "application/x-shockwave-flash";
        found = true;
    } else if (self && path.rfind("/ruffle/", 0) == 0) {
        // substr(8) drops "/ruffle/", so "/ruffle/core.wasm" reads "core.wasm" and gets the type
        // application/wasm.
        found = ReadFlashRuntimeFile(path.substr(8), body);
        size_t dot = path.find_last_of('.');
        std::string extension = dot == std::string::npos ? "" : path.substr(dot);
        type = extension == ".wasm" ? "application/wasm"
               : extension == ".js" ? "text/javascript"
                                    : "application/octet-stream";
    }
    // Reached for unknown paths, for runtime files that could not be read, and for views with no
    // player.
    if (!found) {
        delete body;
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: not here", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // WebAssembly is compiled while it streams in only when the header says what it is.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // no-store keeps no cached copy, so each page load fetches the page and the movie afresh.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only this function's references are dropped; the finished response holds what it still
    // needs.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Fire and forget: no result is read, and without a view the script is dropped.
void RufflePlayer::RunScript(const std::string& script) {
    if (view_)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
}

// The flash variables as an object literal of the page's script.
std::string RufflePlayer::Parameters() const {
    // Pairs a=1 and b=x give {"a":"1","b":"x"}; the comma goes in only once out holds more than
    // "{".
    std::string out = "{";
    for (const auto& [name, value] : ParseQueryString(flashvars_))
        out += (out.size() > 1 ? "," : "") + JsString(name) + ":" + JsString(value);
    return out + "}";
}

// Ruffle hands a movie's socket to a WebSocket only for a host and port
// listed in advance. The movie connects to the ports its flash variables
// name, on this machine: those are listed, each through the bridge.
std::string RufflePlayer::SocketProxies() const {
    std::string out = "[";
    if (bridge_) {
        for (const auto& [name, value] : ParseQueryString(flashvars_)) {
            int port = PortOf(value);
            if (!port)
                continue;
            for (const char* host : {"127.0.0.1", "localhost"})
                out += std::string(out.size() > 1 ? "," : "") + "{host:" + JsString(host) +
                       ",port:" + std::to_string(port) +
                       ",proxyUrl:" + JsString(bridge_->ProxyUrl(host, port)) + "}";
        }
    }
    return out + "]";
}

void RufflePlayer::StartMovieIfReady() {
    // Called from "ready", CallFunction and Play; movieStarted_ makes the movie start once per
    // page load, and gaveUp_ keeps it off the failure page.
    if (!view_ || !pageReady_ || movieStarted_ || !loaded_ || gaveUp_)
        return;
    movieStarted_ = true;
    RunScript("launcherLoad(" + Parameters() + ", " + SocketProxies() + ");");
    // The movie is started and then paused when the control is not playing.
    if (!playing_)
        RunScript("launcherPlay(false);");
}

// --- messages from the page ------------------------------------------------------------

void RufflePlayer::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer data) {
    auto* self = static_cast<RufflePlayer*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Anything that is not an object is ignored.
    if (!jsc_value_is_object(value))
        return;
    auto message = std::make_shared<PageMessage>();
    message->type = Property(value, "type");
    message->name = Property(value, "name");
    message->text = Property(value, "text");
    message->command = Property(value, "command");
    JSCValue* playing = jsc_value_object_get_property(value, "playing");
    // Only a present, truthy property counts as true.
    message->playing = playing && jsc_value_to_boolean(playing);
    if (playing)
        g_object_unref(playing);
    JSCValue* hidden = jsc_value_object_get_property(value, "hidden");
    message->hidden = hidden && jsc_value_to_boolean(hidden);
    if (hidden)
        g_object_unref(hidden);
    JSCValue* args = jsc_value_object_get_property(value, "args");
    if (args && jsc_value_is_array(args)) {
        JSCValue* length = jsc_value_object_get_property(args, "length");
        // The length is rounded to an integer, and at most 64 items are read.
        int n = static_cast<int>(std::lround(jsc_value_to_double(length)));
        g_object_unref(length);
        for (int i = 0; i < n && i < 64; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(args, static_cast<guint>(i));
            char* text = jsc_value_to_string(item);
            message->list.push_back(text ? text : "");
            g_free(text);
            g_object_unref(item);
        }
    } else if (args && jsc_value_is_string(args)) {
        char* text = jsc_value_to_string(args);
        message->args = text ? text : "";
        g_free(text);
    }
    if (args)
        g_object_unref(args);
    // The task does nothing once the player is gone or has no site.
    std::weak_ptr<bool> alive = self->alive_;
    Desktop::Get().PostTask([self, alive, message] {
        if (auto a = alive.lock(); a && *a && self->site_) {
            const PageMessage& m = *message;
            // The movie is started before the queued calls go out, so launcherLoad runs first; the
            // queue is swapped out before sending so it starts empty again.
            if (m.type == "ready") {
                self->Log("page ready");
                self->pageReady_ = true;
                self->lastBeat_ = Desktop::Get().Now();
                self->StartMovieIfReady();
                std::vector<std::shared_ptr<Call>> waiting;
                waiting.swap(self->waiting_);
                for (auto& call : waiting)
                    self->SendCall(call);
            } else if (m.type == "loaded") {
                self->movieLoaded_ = true;
                self->Log("movie loaded");
            } else if (m.type == "heartbeat") {
                self->lastBeat_ = Desktop::Get().Now();
                self->pageHidden_ = m.hidden;
                // Stopping counts as failure only when the movie has loaded, the control wants it
                // playing, the view is shown and the page says it stopped.
                if (self->movieLoaded_ && self->playing_ && self->shown_ && !m.playing)
                    self->Failed("Ruffle stopped playing");
            } else if (m.type == "call") {
                self->site_->FireControlEvent(kDispidFlashCall,
                                              {text::Utf8ToWide(BuildInvokeXml(m.name, m.list))});
            } else if (m.type == "fscommand") {
                self->site_->FireControlEvent(
                    kDispidFSCommand, {text::Utf8ToWide(m.command), text::Utf8ToWide(m.args)});
            } else if (m.type == "trace") {
                self->Log("trace: " + m.text);
            } else if (m.type == "error") {
                // Errors before "ready" are only logged; after it they trigger a reload.
                if (self->pageReady_)
                    self->Failed("the page reported an error: " + m.text);
                else
                    self->Log("page error before it was ready: " + m.text);
            }
        }
    });
}

// --- calls into the movie -----------------------------------------------------------------

void RufflePlayer::SendCall(const std::shared_ptr<Call>& call) {
    // With no view the call ends at once, not ok.
    if (!view_) {
        call->done = true;
        return;
    }
    // Each argument is a parameter of its own (a0, a1, ...): the web view
    // takes strings as parameters, not arrays of them.
    GVariantBuilder dict;
    // Call "f" with "x" and "y" gives parameters name, a0 and a1, and the body "return await
    // launcherCall(name, [a0, a1]);".
    g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&dict, "{sv}", "name", g_variant_new_string(call->name.c_str()));
    std::string list;
    for (size_t i = 0; i < call->args.size(); ++i) {
        std::string key = "a" + std::to_string(i);
        g_variant_builder_add(&dict, "{sv}", key.c_str(),
                              g_variant_new_string(call->args[i].c_str()));
        list += (i ? ", " : "") + key;
    }
    std::string body = "return await launcherCall(name, [" + list + "]);";
    // The heap-held shared pointer keeps the Call alive until the completion runs, even after
    // CallFunction has returned; the completion takes it back into a unique_ptr.
    auto* holder = new std::shared_ptr<Call>(call);
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, g_variant_builder_end(&dict), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Call>> holder(
                static_cast<std::shared_ptr<Call>*>(data));
            Call& c = **holder;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            // ok only for an object answer with an xml property; when the page throws, error holds
            // its message and ok stays false.
            if (value && jsc_value_is_object(value) &&
                jsc_value_object_has_property(value, "xml")) {
                c.ok = true;
                c.xml = Property(value, "xml");
            }
            if (value)
                g_object_unref(value);
            if (error) {
                c.error = error->message;
                g_error_free(error);
            }
            c.done = true;
            // The empty task wakes the loop so CallFunction's predicate is checked again.
            if (Desktop* desktop = Desktop::Find())
                desktop->PostTask([] {}); // the waiting loop looks again
        },
        holder);
}

HRESULT RufflePlayer::CallFunction(const std::wstring& request, std::wstring* answer) {
    // Refused without a movie, site or view, and after giving up.
    if (!loaded_ || !site_ || !view_ || gaveUp_)
        return E_FAIL;
    std::string xml = text::WideToUtf8(request);
    auto call = std::make_shared<Call>();
    if (!ParseInvokeXml(xml, &call->name, &call->args)) {
        Log("call refused: not an invoke request");
        return E_FAIL;
    }
    // The first argument of _InitGameParams becomes the flash variables before the movie may start
    // just below, so launcherLoad carries them; the request is kept for resending after a reload.
    if (call->name == "_InitGameParams" && !call->args.empty()) {
        flashvars_ = call->args[0];
        initRequest_ = xml;
    }
    StartMovieIfReady();
    if (pageReady_)
        SendCall(call);
    else
        waiting_.push_back(call);

    // The movie's function has run when this returns: the loop turns until
    // the page answers, the control goes, or the wait is over.
    Desktop& desktop = Desktop::Get();
    // The site's handle lets the wait end if its window is destroyed meanwhile.
    WindowHandle site = site_->Handle();
    // A strong copy, so reading the flag stays valid even if the player is destroyed while the
    // loop turns.
    std::shared_ptr<bool> alive = alive_;
    uint64_t deadline = desktop.Now() + kCallLimitMs + 2000;
    // Wakes the loop every 200 ms so the deadline is noticed even when nothing else happens.
    guint ticker = g_timeout_add(
        200, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    desktop.RunLoop([&] {
        return call->done || !*alive || !desktop.IsAlive(site) || desktop.Now() >= deadline;
    });
    g_source_remove(ticker);
    // The player is gone; no member may be touched.
    if (!*alive)
        return E_FAIL;
    // Not done means the deadline passed; done without error and not ok covers answers lacking xml
    // and calls ended with no view or by Detach.
    if (!call->done || !call->ok) {
        Log("call " + call->name +
            (!call->done           ? ": no answer in time"
             : call->error.empty() ? ": the movie offers no such function"
                                   : ": " + call->error));
        return E_FAIL;
    }
    if (answer)
        *answer = text::Utf8ToWide(call->xml);
    return S_OK;
}

// --- the control's members ---------------------------------------------------------------

HRESULT RufflePlayer::Play() {
    playing_ = true;
    // Before the movie starts, the flag alone decides: StartMovieIfReady pauses it when playing_
    // is false.
    if (movieStarted_)
        RunScript("launcherPlay(true);");
    StartMovieIfReady();
    return S_OK;
}

HRESULT RufflePlayer::Stop() {
    playing_ = false;
    if (movieStarted_)
        RunScript("launcherPlay(false);");
    return S_OK;
}

HRESULT RufflePlayer::IsPlaying(bool* playing) {
    if (!playing)
        return E_POINTER;
    *playing = playing_;
    return S_OK;
}

HRESULT RufflePlayer::DisableLocalSecurity() {
    return S_OK; // the page's movie reaches only what the bridge and the scheme give it
}

HRESULT RufflePlayer::InitNew() {
    // Clears the stored movie and flags only; a page already showing keeps running.
    movie_.clear();
    loaded_ = playing_ = false;
    return S_OK;
}

// Reads and parses the whole stream first; on any failure the previous movie stays stored.
HRESULT RufflePlayer::Load(IStream* stream) {
    if (!stream)
        return E_POINTER;
    std::vector<uint8_t> bytes;
    std::string why;
    SwfMovie movie;
    if (!ReadMovieStream(stream, &bytes, &why) ||
        !ParseSwf(bytes.data(), bytes.size(), &movie, &why)) {
        Log("movie refused: " + why);
        return E_FAIL;
    }
    movie_ = std::move(bytes);
    // The stage colour comes from the movie's header and colours both the page and the painted
    // site.
    background_ = Hex(movie.background);
    loaded_ = true;
    // With a view, the new colour is applied and the page reloads with the new movie; otherwise
    // Attach loads it.
    if (view_) {
        GdkRGBA background{0, 0, 0, 1};
        gdk_rgba_parse(&background, background_.c_str());
        webkit_web_view_set_background_color(view_, &background);
        LoadPage();
    }
    return S_OK;
}

// --- input ---------------------------------------------------------------------

// The right button belongs to the container (the game window turns it into
// a notification for the movie); the page never sees it.
gboolean RufflePlayer::OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<RufflePlayer*>(data);
    // Any other button goes on to the page.
    if (event->button != GDK_BUTTON_SECONDARY)
        return FALSE;
    // Right-button events other than a single press or release, such as double clicks, are
    // swallowed.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
        return TRUE;
    if (!self->site_ || !self->backend_.host())
        return TRUE;
    PointerEvent e;
    e.kind = event->type == GDK_BUTTON_PRESS ? PointerEvent::Down : PointerEvent::Up;
    e.left = false;
    // Root coordinates are floored to a screen point.
    e.screen = POINT{static_cast<int>(std::floor(event->x_root)),
                     static_cast<int>(std::floor(event->y_root))};
    self->backend_.host()->PointerInput(self->site_->GetTopLevel()->Handle(), e);
    return TRUE;
}

gboolean RufflePlayer::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                     WebKitHitTestResult*, gpointer) {
    return TRUE; // no menu of the web engine's own
}

// --- the watchdog ----------------------------------------------------------------

void RufflePlayer::OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer data) {
    auto* self = static_cast<RufflePlayer*>(data);
    std::weak_ptr<bool> alive = self->alive_;
    // Only the out-of-memory reason is told apart; every other reason reads the same.
    std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "the web process ran out of memory"
                          : "the web process ended";
    // Handled from the loop, and only while the player is alive.
    Desktop::Get().PostTask([self, alive, why] {
        if (auto a = alive.lock(); a && *a)
            self->Failed(why);
    });
}

// The source keeps running until Detach removes it.
gboolean RufflePlayer::OnWatchdogTick(gpointer data) {
    auto* self = static_cast<RufflePlayer*>(data);
    std::weak_ptr<bool> alive = self->alive_;
    Desktop::Get().PostTask([self, alive] {
        if (auto a = alive.lock(); a && *a)
            self->CheckHeartbeat();
    });
    return G_SOURCE_CONTINUE;
}

void RufflePlayer::CheckHeartbeat() {
    // A lastBeat_ of zero means no count has started yet; hidden views and given-up players are
    // never checked.
    if (!view_ || !loaded_ || !shown_ || gaveUp_ || !lastBeat_)
        return;
    // A quiet of 12500 ms over the limit is reported as "12 s".
    uint64_t quiet = Desktop::Get().Now() - lastBeat_;
    if (quiet > static_cast<uint64_t>(kHeartbeatLimitMs))
        Failed("no heartbeat for " + std::to_string(quiet / 1000) + " s");
}

// The page is loaded again and the movie with it; the game parameters go
// to the movie again once it offers the function.
void RufflePlayer::Failed(const std::string& why) {
    // Does nothing once given up or without a view.
    if (gaveUp_ || !view_)
        return;
    Log("the movie failed: " + why);
    // With kMaxReloads N, failures one to N each reload; failure N+1 gives up, and the log counts
    // reloads_ + 1.
    if (reloads_ >= kMaxReloads) {
        gaveUp_ = true;
        Log("the movie failed " + std::to_string(reloads_ + 1) +
            " times; the player is told it cannot be played");
        pageReady_ = movieStarted_ = movieLoaded_ = false;
        std::string page =
            RuffleFailurePage("The game stopped working and could not be started again. "
                              "Please close this window and start the game once more.");
        // gaveUp_ now blocks calls, movie starts, heartbeat checks and further failures.
        webkit_web_view_load_html(view_, page.c_str(), "about:blank");
        return;
    }
    ++reloads_;
    Log("reloading the movie (" + std::to_string(reloads_) + " of " + std::to_string(kMaxReloads) +
        ")");
    // LoadPage resets the flags; the queued init request goes out when the new page says "ready".
    LoadPage();
    if (!initRequest_.empty()) {
        // Sent once the new page is ready; nobody waits for its answer.
        auto call = std::make_shared<Call>();
        // initRequest_ was parsed successfully when stored, so the result is not checked.
        ParseInvokeXml(initRequest_, &call->name, &call->args);
        waiting_.push_back(call);
    }
}

} // namespace platform
