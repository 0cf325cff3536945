#pragma once

// The application object: InitInstance is the whole life of the launcher.
// It opens the package, loads the settings, prepares the cache directory,
// starts the HTTP client and the version check, and runs the first window;
// ExitInstance tears everything down and starts a pending update.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/launcher_config.h"
#include "fetch/curl_http_response.h"
#include "platform/app_base.h"
#include "platform/bitmap.h"
#include "platform/message_queue.h"

namespace app {

class UpdateDlg;
class VersionChecker;

// The tag of every download the application sends; it selects the handler
// of the completion.
enum RequestKind : int {
    GameParams = 1,
    HashKey = 2,
    DictionaryZip = 3,
    GameMovie = 4,
    AsyncNotify = 5,
    VersionFile = 6,
    LauncherExe = 7,
};

class LauncherApp : public platform::AppBase {
public:
    static constexpr char kUpdateScript[] = "Launcher_update.sh";
    static constexpr char kBackUpName[] = "Launcher_back_up";

    LauncherApp();
    ~LauncherApp() override;
    static LauncherApp* Get();

    platform::BOOL InitInstance() override;
    int ExitInstance() override;

    void SetGameUrl(const std::string& url) { gameUrl = url; }
    virtual int EnterGame();
    virtual int ShowLauncherWindow();
    bool IsStartHidden() const { return startHidden; }
    void SetStartHidden(bool hidden) { startHidden = hidden; }
    void SetEnterGame() { enterGame = true; }
    void SetRunUpdateOnExit() { runUpdateOnExit = true; }
    void SetFileServerPort(int port) { fileServerPort = port; }
    void SetFlashVars(const std::string& vars) { flashVars = vars; }
    // The CDN base ends with "/" (a final "\\" becomes one); it is also the
    // resource server's base. A text shorter than 2 bytes, or of 260 bytes or
    // more, is refused with "cdn address is nill" and nothing is stored.
    bool SetCdnBase(const std::string& base);

    // Queues a GET whose completion comes back through OnRequestDone.
    void SendHttpRequest(int kind, const std::string& url);
    static void OnRequestDone(void* self, fetch::CCurlHttpResponse* response);
    void RequestSettled();
    void StartVersionCheck();
    void RunUpdateBatch();
    VersionChecker* GetVersionChecker() { return versionChecker_.get(); }

    // The windows of other libraries attach here; a window that is missing
    // is reported on stderr and skipped.
    std::function<int()> runIntroWindow, runLauncherWindow, runGameWindow;
    UpdateDlg* GetUpdateDlg() { return updateDlg_.get(); }

    LauncherConfig config;
    std::unique_ptr<platform::Bitmap> mainImage;
    std::string gameUrl;
    int fileServerPort = 0;
    std::string flashVars;
    std::string cdnBase;
    std::wstring cacheDir; // ends with a separator
    std::atomic<bool> enterGame{false};
    bool startHidden = false;
    std::atomic<bool> runUpdateOnExit{false};
    uintptr_t platformToken = 0; // non-zero once the platform's drawing was started

    // Where this launcher lives; filled by InitInstance (tests may set them).
    std::string exePath, exeDir, exeName;
    std::string packagePath = "/proc/self/exe";

private:
    void RemoveLeftovers();
    void PrepareCacheDirectory();
    // Until the loading window exists: deliver downloads on this thread for
    // a while, as that window's timer would, so the version check completes.
    void DeliverWhileWaiting(int limitMs);
    int MissingWindow(const char* name);

    std::unique_ptr<VersionChecker> versionChecker_;
    std::unique_ptr<UpdateDlg> updateDlg_;
    // Downloads sent and not yet delivered: the loop has work outstanding.
    std::mutex inFlightLock_;
    int inFlight_ = 0;
    platform::WorkToken inFlightToken_;
    bool startupFailed_ = false;
};

} // namespace app
