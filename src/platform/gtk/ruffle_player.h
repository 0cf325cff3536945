#pragma once

// The Flash control of the GTK desktop: Ruffle, the open Flash runtime, in
// a WebKitWebView shown as the control's native view. It keeps the
// control's contract as the stand-in does:
//
// - Load takes the movie through the in-memory stream; the page, Ruffle's
//   files (read from the launcher's package) and the movie are served from
//   memory over the player's own URI scheme of the desktop's web context
//   (WebEngine), registered secure and CORS-enabled. The movie is handed to Ruffle once the page is
//   ready and Play (or a call) asked for it, with the flash variables of
//   _InitGameParams as its parameters when they are known by then.
// - CallFunction becomes callExternalInterface; it waits in a nested loop,
//   so the movie's function has run when it returns.
// - The movie's calls to the container (ExternalInterface.call) and its
//   fscommands come in through the page's message handler and are raised as
//   FlashCall (with the invoke XML) and FSCommand from the window system's
//   loop, never inside a WebKit signal.
// - Its sockets reach TCP on this machine only, through a SocketBridge.
// - A watchdog reloads the page when it reports an error, when Ruffle stops
//   or the heartbeat stops while the view is shown, or when the web process
//   dies; the movie is loaded again and _InitGameParams called again. After
//   three reloads it shows the player a message instead.
//
// Ruffle renders with its canvas renderer and WebKit without hardware
// acceleration (LAUNCHER_FLASH_RENDERER and LAUNCHER_FLASH_ACCELERATION
// choose others, for measuring). While the window is hidden or minimised
// the view is unmapped: the page is hidden, Ruffle stops rendering and
// runs the movie on its background tick.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/flash/flash_player.h"
#include "platform/flash/socket_bridge.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace platform {

class GtkBackend;

class RufflePlayer : public Control, public IShockwaveFlash, public IPersistStreamInit {
public:
    explicit RufflePlayer(GtkBackend& backend);
    ~RufflePlayer() override;
    RufflePlayer(const RufflePlayer&) = delete;
    RufflePlayer& operator=(const RufflePlayer&) = delete;

    // Reloads before the player is told the movie cannot be played.
    static constexpr int kMaxReloads = 3;
    // A heartbeat missed this long (while shown) counts as a failure.
    static constexpr int kHeartbeatLimitMs = 10000;
    // How long a call waits for the movie's function, the first load included.
    static constexpr int kCallLimitMs = 30000;

    // --- Control ---
    void* QueryInterface(const char* iid) override;
    void Attach(Window& site) override;
    void Detach() override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // --- IShockwaveFlash ---
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT IsPlaying(bool* playing) override;
    HRESULT CallFunction(const std::wstring& request, std::wstring* answer) override;
    HRESULT DisableLocalSecurity() override;

    // --- IPersistStreamInit ---
    HRESULT InitNew() override;
    HRESULT Load(IStream* stream) override;

    // --- what tests and measurements look at ---
    WebKitWebView* View() const { return view_; }
    // The movie's first data is in Ruffle.
    bool MovieLoaded() const { return movieLoaded_; }
    bool PageReady() const { return pageReady_; }
    // The page said it is hidden (Ruffle renders nothing then).
    bool PageHidden() const { return pageHidden_; }
    int Reloads() const { return reloads_; }
    bool GaveUp() const { return gaveUp_; }
    // Runs a script in the page (a test makes it fail this way).
    void RunScript(const std::string& script);
    const SocketBridge* Bridge() const { return bridge_.get(); }

private:
    struct Call;
    class PlayerView;

    void Log(const std::string& line);
    void CreateView();
    void LoadPage();
    void StartMovieIfReady();
    void SendCall(const std::shared_ptr<Call>& call);
    void Failed(const std::string& why);
    void CheckHeartbeat();
    void Shown(bool shown);
    std::string SocketProxies() const;
    std::string Parameters() const;

    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
    static void ServeRequest(WebKitURISchemeRequest* request, gpointer);
    static gboolean OnButton(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
    static void OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
    static gboolean OnWatchdogTick(gpointer self);

    GtkBackend& backend_;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::unique_ptr<SocketBridge> bridge_;
    guint watchdog_ = 0;

    std::vector<uint8_t> movie_;
    std::string background_ = "#FFFFFF";
    bool loaded_ = false;  // a movie came through Load
    bool playing_ = false; // Play was called (and Stop not since)
    bool pageReady_ = false;
    bool movieStarted_ = false; // handed to Ruffle
    bool movieLoaded_ = false;
    bool shown_ = false;
    bool gaveUp_ = false;
    bool pageHidden_ = false;
    int reloads_ = 0;
    uint64_t lastBeat_ = 0;
    std::string flashvars_;                      // the query of _InitGameParams
    std::string initRequest_;                    // its invoke XML, called again after a reload
    std::vector<std::shared_ptr<Call>> waiting_; // calls made before the page was ready
    std::shared_ptr<bool> alive_;
};

} // namespace platform
