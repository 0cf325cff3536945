// The web browser control on the GTK desktop: a WebKit view over its
// window under Xvfb, its events raised from the window system's loop in
// the order the control keeps, a navigation that a sink cancels never
// loading, the UI handler's effects (no scroll bars, no context menu),
// script dialogs, and the engine's cache in the web cache's enumeration.

#ifdef LAUNCHER_HAVE_WEBKIT

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/gtk/web_view.h"
#include "platform/web_cache.h"
#include "support/http_server.h"
#include "x_display.h"

using namespace platform;
using testing_support::GtkDesktop;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::ScreenShot;
using testing_support::XdoTool;

namespace {

constexpr COLORREF kPage = RGB(32, 64, 128);
constexpr COLORREF kNext = RGB(200, 170, 40);
constexpr COLORREF kDialog = RGB(236, 233, 216);

struct Site {
    testing_support::TestHttpServer server;
    Site() {
        // Taller than any web area here: without the handler it scrolls.
        server.Get("/page", [](const HttpRequest&, HttpResponse& res) {
            res.SetContent("<html><body style=\"margin:0;background:#204080\">"
                           "<div style=\"height:3000px\">tall</div></body></html>",
                           "text/html");
            res.headers.emplace_back("Cache-Control", "max-age=3600");
        });
        server.Get("/next", [](const HttpRequest&, HttpResponse& res) {
            res.SetContent("<html><body style=\"background:#c8aa28\">next</body></html>",
                           "text/html");
        });
        server.Get("/moved", [this](const HttpRequest&, HttpResponse& res) {
            res.SetRedirect(server.Url("/next"));
        });
        // A script that asks, then goes on to /next.
        server.Get("/ask", [](const HttpRequest&, HttpResponse& res) {
            res.SetContent("<html><body><script>"
                           "var yes = confirm('Go on?');"
                           "location.href = yes ? '/next?yes' : '/next?no';"
                           "</script></body></html>",
                           "text/html");
        });
        server.Start();
    }
    std::string Url(const std::string& path) const { return server.Url(path); }
};

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// A handler that asks for no border and no scroll bars, and counts the
// context menus it is asked for.
class Handler : public IDocHostUIHandler {
public:
    std::vector<POINT> menus;
    HRESULT ShowContextMenu(POINT screen) override {
        menus.push_back(screen);
        return S_OK;
    }
    HRESULT GetHostInfo(DOCHOSTUIINFO* info) override {
        info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
        return S_OK;
    }
    HRESULT GetExternal(void**) override { return E_NOTIMPL; }
};

// A sink that cancels every navigation whose address holds `refuse`, and
// installs the handler on every completed document, as the launcher's
// controller does.
class Sink : public IWebBrowserEvents {
public:
    std::string refuse;
    IDocHostUIHandler* handler = nullptr;
    HRESULT Invoke(int dispatchId, const std::vector<Variant>* args) override {
        if (dispatchId == kDispidBeforeNavigate2 && !refuse.empty() && args->size() == 2 &&
            (*args)[1].type == Variant::BoolRef &&
            std::string((*args)[0].bstr.begin(), (*args)[0].bstr.end()).find(refuse) !=
                std::string::npos)
            *(*args)[1].boolRef = true;
        if (dispatchId == kDispidNavigateComplete2 && handler) {
            ICustomDoc* document = nullptr;
            if ((*args)[0].dispatch->get_Document(&document) == S_OK)
                document->SetUIHandler(handler);
        }
        return S_OK;
    }
};

// A window with one web area (id 150) at (20, 20), recording its events
// as "name url".
class Host : public Dialog {
public:
    Host() : Dialog(Template()) {}
    Window web;
    std::vector<std::string> events;
    std::vector<std::string> insideSignal; // events raised while GLib dispatched
    BOOL OnInitDialog() override {
        SetWindowText(L"Web host");
        web.CreateControl(kWebBrowserClsid, L"", WS_CHILD | WS_VISIBLE, RECT{20, 20, 320, 220},
                          this, 150);
        return TRUE;
    }
    BOOL OnControlEvent(UINT id, int dispid, const std::vector<std::wstring>& args) override {
        const char* name = dispid == kDispidBeforeNavigate2     ? "before"
                           : dispid == kDispidNavigateComplete2 ? "navigated"
                           : dispid == kDispidDocumentComplete  ? "complete"
                                                                : "other";
        std::wstring url = args.empty() ? L"" : args[0];
        events.push_back(std::to_string(id) + " " + name + " " +
                         std::string(url.begin(), url.end()));
        // Inside a GLib dispatch (a WebKit signal) the depth is above 0.
        if (g_main_depth() != 0)
            insideSignal.push_back(events.back());
        return TRUE;
    }
    void OnPaint() override {
        Canvas* dc = BeginPaint();
        dc->FillRect(GetClientRect(), kDialog);
        EndPaint();
    }
    WebView* View() { return static_cast<WebView*>(web.GetControlUnknown()); }
    IWebBrowser2* Browser() { return View(); }
    bool Completed(const std::string& url) const {
        return !events.empty() && events.back() == "150 complete " + url;
    }

private:
    static DialogTemplate Template() {
        DialogTemplate t;
        t.style = WS_POPUP | WS_VISIBLE;
        t.x = 100;
        t.y = 100;
        t.cx = 340;
        t.cy = 240;
        return t;
    }
};

// An address on loopback where nothing listens (WebKit refuses the
// well-known ports outright, so the port is a free one).
std::string Unreachable() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/nothing";
}

// Whether any pixel of `area` on the screen differs from `colour`.
bool AnythingBut(const Bitmap& shot, RECT area, COLORREF colour) {
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (shot.PixelColor(x, y) != colour)
                return true;
    return false;
}

std::string Hex(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

} // namespace

// BeforeNavigate2, then NavigateComplete2 and DocumentComplete with where
// the page ended, every one from the loop; a redirect belongs to its
// navigation; a page that cannot be had completes with WebKit's error
// page; a navigation that a sink cancels raises nothing more and loads
// nothing.
TEST(GtkWebView, EventsInTheControlsOrderAndACancelledNavigation) {
    REQUIRE_DISPLAY();
    Site site;
    testing_support::TempDir cache;
    WebCache::Get().SetFolder(cache.File("web"));
    struct Case {
        std::string start;
        std::vector<std::string> expected;
    };
    const std::string nowhere = Unreachable();
    const std::vector<Case> cases = {
        {site.Url("/next"),
         {"150 before " + site.Url("/next"), "150 navigated " + site.Url("/next"),
          "150 complete " + site.Url("/next")}},
        {site.Url("/moved"),
         {"150 before " + site.Url("/moved"), "150 navigated " + site.Url("/next"),
          "150 complete " + site.Url("/next")}},
        {nowhere, {"150 before " + nowhere, "150 navigated " + nowhere, "150 complete " + nowhere}},
    };
    GtkDesktop gtk;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Scoped<Host> host;
        ASSERT_TRUE(host.CreateModeless());
        host.Browser()->Navigate(Wide(c.start));
        EXPECT_TRUE(gtk.RunUntil([&] { return host.events.size() >= c.expected.size(); }));
        gtk.RunUntil([] { return false; }, 300); // nothing more comes
        EXPECT_EQ(host.events, c.expected);
        EXPECT_EQ(host.insideSignal, std::vector<std::string>{});
    }

    Scoped<Host> host;
    ASSERT_TRUE(host.CreateModeless());
    Sink sink;
    sink.refuse = "/next";
    DWORD cookie = 0;
    ASSERT_EQ(host.Browser()->Advise(&sink, &cookie), S_OK);
    host.Browser()->Navigate(Wide(site.Url("/page")));
    ASSERT_TRUE(gtk.RunUntil([&] { return host.Completed(site.Url("/page")); }));
    host.events.clear();
    host.Browser()->Navigate(Wide(site.Url("/next")));
    ASSERT_TRUE(gtk.RunUntil([&] { return !host.events.empty(); }));
    gtk.RunUntil([] { return false; }, 500);
    EXPECT_EQ(host.events, std::vector<std::string>{"150 before " + site.Url("/next")});
    EXPECT_EQ(host.Browser()->LocationURL(), Wide(site.Url("/page")));
    EXPECT_EQ(site.server.CountPath("/next"), 2) << "only the first two cases fetched it";
    host.Browser()->Unadvise(cookie);
}

// The page shows over its window's rectangle and goes where the window
// goes; with the handler installed it has no scroll bars and no context
// menu; hidden with its window.
TEST(GtkWebView, ThePageFollowsItsWindowAndTheHandler) {
    REQUIRE_DISPLAY();
    // Scroll bars that stay, not the overlay indicator that fades by itself.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean overlay = TRUE;
    g_object_get(settings, "gtk-overlay-scrolling", &overlay, nullptr);
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
    struct Restore {
        GtkSettings* settings;
        gboolean overlay;
        ~Restore() { g_object_set(settings, "gtk-overlay-scrolling", overlay, nullptr); }
    } restore{settings, overlay};
    Site site;
    testing_support::TempDir cache;
    WebCache::Get().SetFolder(cache.File("web"));
    GtkDesktop gtk;
    Scoped<Host> host;
    ASSERT_TRUE(host.CreateModeless());
    host.Browser()->Navigate(Wide(site.Url("/page")));
    ASSERT_TRUE(gtk.RunUntil([&] { return host.Completed(site.Url("/page")); }));
    // The web area spans (120, 120)-(420, 320) on the screen; the tall
    // page has a scroll bar along its right edge.
    const RECT rightEdge{400, 120, 420, 320};
    auto shown = [&](int x, int y) { return Hex(ScreenShot()->PixelColor(x, y)); };
    EXPECT_TRUE(gtk.RunUntil([&] {
        auto shot = ScreenShot();
        return shot->PixelColor(200, 200) == kPage && AnythingBut(*shot, rightEdge, kPage);
    })) << shown(200, 200);
    EXPECT_EQ(shown(110, 110), Hex(kDialog));

    Handler handler;
    Sink sink;
    sink.handler = &handler;
    DWORD cookie = 0;
    ASSERT_EQ(host.Browser()->Advise(&sink, &cookie), S_OK);
    host.Browser()->Navigate(Wide(site.Url("/page")));
    ASSERT_TRUE(
        gtk.RunUntil([&] { return host.Completed(site.Url("/page")) && host.events.size() > 3; }));
    EXPECT_TRUE(host.View()->ScrollBarsHidden());
    EXPECT_TRUE(gtk.RunUntil([&] { return !AnythingBut(*ScreenShot(), rightEdge, kPage); }));

    // A right click: the handler is asked where, and nothing shows.
    ASSERT_TRUE(XdoTool({"mousemove", "300", "250", "click", "3"}));
    EXPECT_TRUE(gtk.RunUntil([&] { return handler.menus.size() == 1; }));
    if (!handler.menus.empty()) {
        EXPECT_EQ(handler.menus[0].x, 300);
        EXPECT_EQ(handler.menus[0].y, 250);
    }
    gtk.Settle();
    EXPECT_EQ(shown(310, 260), Hex(kPage));

    host.MoveWindow(500, 400, 340, 240);
    EXPECT_TRUE(gtk.RunUntil([&] { return shown(600, 500) == Hex(kPage); })) << shown(600, 500);
    EXPECT_NE(shown(200, 200), Hex(kPage));

    host.web.ShowWindow(SW_HIDE);
    EXPECT_TRUE(gtk.RunUntil([&] { return shown(600, 500) == Hex(kDialog); })) << shown(600, 500);
    host.Browser()->Unadvise(cookie);
}

// A page's question: nothing shows when silent (the answer is no);
// otherwise the window system's message box asks, answered with a key.
TEST(GtkWebView, ScriptDialogsAreSilentOrTheWindowSystemsBoxes) {
    REQUIRE_DISPLAY();
    Site site;
    testing_support::TempDir cache;
    WebCache::Get().SetFolder(cache.File("web"));
    GtkDesktop gtk;
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "not silent");
        Scoped<Host> host;
        ASSERT_TRUE(host.CreateModeless());
        host.Browser()->put_Silent(silent);
        std::thread answer;
        std::string page = site.Url("/ask");
        if (!silent)
            answer = std::thread([page] {
                // The box is captioned with the page's address (it has no title).
                XdoTool({"search", "--sync", "--onlyvisible", "--name", "^" + page + "$"});
                XdoTool({"key", "Return"});
            });
        host.Browser()->Navigate(Wide(page));
        std::string next = site.Url(silent ? "/next?no" : "/next?yes");
        EXPECT_TRUE(gtk.RunUntil([&] { return host.Completed(next); }, 20000));
        if (answer.joinable())
            answer.join();
    }
}

// The engine's cache shows in the web cache's enumeration, one entry per
// site, beside the folder's own entries; deleting every entry empties it.
TEST(GtkWebView, TheEnginesCacheIsClearedThroughTheWebCache) {
    REQUIRE_DISPLAY();
    Site site;
    testing_support::TempDir cache;
    WebCache& web = WebCache::Get();
    web.SetFolder(cache.File("web"));
    GtkDesktop gtk;
    Scoped<Host> host;
    ASSERT_TRUE(host.CreateModeless());
    host.Browser()->Navigate(Wide(site.Url("/page")));
    ASSERT_TRUE(gtk.RunUntil([&] { return host.Completed(site.Url("/page")); }));
    web.Store("http://a.example/x.png", "x");
    auto entries = [&] {
        std::vector<std::string> all;
        WebCache::Enumeration e;
        std::string url;
        for (bool more = web.FindFirst(&e, &url); more; more = web.FindNext(&e, &url))
            all.push_back(url);
        return all;
    };
    EXPECT_EQ(entries(), (std::vector<std::string>{"http://a.example/x.png", "127.0.0.1"}));
    for (const std::string& url : entries())
        EXPECT_TRUE(web.Delete(url)) << url;
    EXPECT_EQ(entries(), std::vector<std::string>{});
    EXPECT_TRUE(testing_support::PathExists(cache.File("webkit/cache")));
}

#endif // LAUNCHER_HAVE_WEBKIT
