#include "app/launcher_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <thread>
#include <unistd.h>

#include "app/desktop_integration.h"
#include "app/update_dlg.h"
#include "app/version_checker.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "platform/desktop.h"
#include "platform/flash/flash_runtime.h"
#include "platform/web_cache.h"
#include "zolib/text_convert.h"
#include "zolib/winsock.h"

namespace app {

using platform::BOOL;
using platform::FALSE;

namespace {
std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}
} // namespace

LauncherApp::LauncherApp() = default;
LauncherApp::~LauncherApp() = default;

// The one application object is registered by the platform's base.
LauncherApp* LauncherApp::Get() {
    return static_cast<LauncherApp*>(platform::AppBase::Get());
}

BOOL LauncherApp::InitInstance() {
    // 1-3: the platform and the sockets; the drawing layer needs no start.
    startupFailed_ = true; // until start-up has come through
    if (zolib::StartupWinsock() != 0) {
        AppMessageBox(L"Windows Sockets initialization failed.");
        return FALSE;
    }
    platformToken = 1;

    if (exePath.empty())
        exePath = platform::GetExecutablePath();
    size_t slash = exePath.find_last_of('/');
    exeDir = slash == std::string::npos ? "." : exePath.substr(0, slash);
    exeName = slash == std::string::npos ? exePath : exePath.substr(slash + 1);

    // 4: leftovers of an earlier update.
    RemoveLeftovers();

    // 5: the package, its settings and the launcher image.
    if (!config.OpenPackageFile(packagePath))
        return FALSE;
    if (!config.LoadSettingsFile("config/cg.txt") || !config.LoadSettings()) {
        if (!config.error.text.empty())
            platform::MessageBox(nullptr, config.error.text, config.error.caption, platform::MB_OK);
        return FALSE;
    }
    mainImage = config.LoadPackageBitmap("config/main1.png");
    if (!mainImage)
        return FALSE;
    startupFailed_ = false;
    // The Flash runtime the package may carry (player/).
    OfferFlashRuntime(config);

    // 6: which resources are compared by CRC-32.
    fileserver::SetChecksumSuffixes(zolib::string::Utf8ToWide(config.suffix));

    // 7-9: the browser emulation and the desktop shortcut.
    std::string desktop = platform::GetDesktopFolder();
    std::string baseName = exeName.substr(0, exeName.find_last_of('.'));
    if (platform::WebCache::Get().Folder().empty())
        platform::WebCache::Get().SetName(baseName);
    if (config.BoRegedit) {
        RegistryStore store(RegistryStore::FileFor(baseName));
        if (!SetBrowserEmulation(store, exeName))
            std::exit(-1); // the registry cannot be written: the process ends at once
    }
    if (WithSlash(exeDir) != WithSlash(desktop) && config.BoLihk &&
        !FindShortcutTo(exePath, desktop)) {
        std::string name =
            config.initname.empty()
                ? baseName
                : zolib::string::WideToUtf8(zolib::string::AnsiToWide(config.initname));
        CreateShortcut(exePath, desktop + "/" + name + ".desktop", name);
    }
    // 10-11: the cache directory, without a stale update script.
    PrepareCacheDirectory();
    std::remove((zolib::string::WideToPath(cacheDir) + kUpdateScript).c_str());

    // 12: the version check.
    StartVersionCheck();

    // 13-14: the first window.
    bool direct = false;
    if (config.firstUrl.size() >= 2) {
        gameUrl = config.firstUrl;
        direct = true;
    } else if (config.firstUrl.size() == 1) {
        std::string argument = FileNameArgument();
        if (!argument.empty()) {
            gameUrl = argument;
            direct = true;
        }
    } else if (!arguments_.empty()) {
        startHidden = true;
    }
    if (direct) {
        StartVersionCheck();
        SetGameUrl(gameUrl);
        EnterGame();
    } else if (config.BoPlaySwf) {
        if (runIntroWindow)
            runIntroWindow();
        else
            MissingWindow("intro");
    } else {
        ShowLauncherWindow();
    }
    return FALSE;
}

int LauncherApp::ExitInstance() {
    platform::SetFlashRuntimeFiles(nullptr);
    // The file server's processing thread delivers downloads, and with them
    // the version check's answers, until it has stopped; only then may the
    // version checker go. The user-interface thread, the other deliverer,
    // is this one.
    fileserver::ShutdownFileServer();
    if (updateDlg_ && updateDlg_->IsWindow())
        updateDlg_->DestroyWindow();
    updateDlg_.reset();
    versionChecker_.reset();
    fetch::Shutdown();
    // A start-up that failed (after its message) ends with a failure status,
    // so whoever started the launcher can tell.
    int status = startupFailed_ ? 1 : 0;
    // E5-E7
    if (platformToken == 0)
        return status;
    platformToken = 0;
    RunUpdateBatch();
    return status;
}

void LauncherApp::RemoveLeftovers() {
    std::string dir = WithSlash(exeDir);
    std::remove((dir + kBackUpName).c_str());
    std::remove((dir + kUpdateScript).c_str());
}

// The cache directory is next to the executable, named by spid; an
// executable on the desktop itself keeps its cache in the user's cache folder.
void LauncherApp::PrepareCacheDirectory() {
    if (fetch::CCurlHttpClient* client = fetch::GetClient())
        client->Start();
    std::string desktop = platform::GetDesktopFolder();
    std::string base = strcasecmp(exeDir.c_str(), desktop.c_str()) == 0
                           ? WithSlash(platform::GetUserCacheFolder())
                           : WithSlash(exeDir);
    // Both "/" and "\" of spid separate directories, so every later path
    // (the update script, the downloaded launcher, the resource cache) must
    // use the platform separator exactly where the directories were made.
    std::wstring spid = zolib::string::Utf8ToWide(config.spid);
    for (wchar_t& c : spid)
        if (c == L'\\')
            c = L'/';
    cacheDir = zolib::string::PathToWide(base) + spid;
    if (cacheDir.back() != L'/')
        cacheDir += L'/';
    CreateDirectoryChain(cacheDir);
}

void LauncherApp::StartVersionCheck() {
    if (versionChecker_)
        return;
    versionChecker_ =
        std::make_unique<VersionChecker>(*this, config.server, config.port, config.versionUrl);
    versionChecker_->Start();
}

void LauncherApp::SendHttpRequest(int kind, const std::string& url) {
    fetch::CCurlHttpClient* client = fetch::GetClient();
    if (!client)
        return;
    auto* request = new fetch::CCurlHttpRequest();
    request->SetUrl(url);
    request->SetCallbackOnFetchThread(false);
    request->SetMethod(fetch::kMethodGet);
    request->SetEcho("", kind, 0, 0, 0);
    request->SetCallback(this, &LauncherApp::OnRequestDone);
    request->SetSaveToFile(false);
    {
        std::lock_guard<std::mutex> guard(inFlightLock_);
        if (inFlight_++ == 0)
            if (platform::Desktop* desktop = platform::Desktop::Find())
                inFlightToken_ = desktop->BeginWork();
    }
    if (client->Enqueue(request) != 0) {
        delete request;
        RequestSettled();
    }
}

// The result of a download has reached its handler: when it was the last
// one out, the loop has nothing outstanding from us any more.
void LauncherApp::RequestSettled() {
    std::lock_guard<std::mutex> guard(inFlightLock_);
    if (inFlight_ > 0 && --inFlight_ == 0)
        inFlightToken_.Release();
}

bool LauncherApp::SetCdnBase(const std::string& base) {
    if (base.size() < 2 || base.size() >= 260) {
        AppMessageBox(L"cdn address is nill");
        return false;
    }
    std::string text = base;
    if (text.back() == '\\')
        text.back() = '/';
    else if (text.back() != '/')
        text += '/';
    cdnBase = text;
    fileserver::SetFileServerResourceBase(cdnBase);
    return true;
}

void LauncherApp::OnRequestDone(void* self, fetch::CCurlHttpResponse* response) {
    if (!response || !response->request)
        return;
    auto* app = static_cast<LauncherApp*>(self);
    int kind = response->request->sessionId;
    bool ok = response->IsOk();
    const char* body = response->body.data();
    size_t length = response->body.size();
    if (kind == VersionFile || kind == LauncherExe) {
        if (VersionChecker* checker = app->versionChecker_.get()) {
            if (kind == VersionFile)
                checker->OnVersionFile(ok, body, length);
            else
                checker->OnLauncherExe(ok, body, length);
        }
    } else if (UpdateDlg* dlg = app->updateDlg_.get()) {
        dlg->OnUpdateResponse(kind, ok, body, length, response->request->url);
    }
    app->RequestSettled();
}

int LauncherApp::EnterGame() {
    if (!updateDlg_)
        updateDlg_ = std::make_unique<UpdateDlg>(*this);
    updateDlg_->SetStartUrl(gameUrl);
    int result = static_cast<int>(updateDlg_->DoModal());
    if (!enterGame)
        return result;
    return runGameWindow ? runGameWindow() : MissingWindow("game");
}

int LauncherApp::ShowLauncherWindow() {
    return runLauncherWindow ? runLauncherWindow() : MissingWindow("launcher");
}

int LauncherApp::MissingWindow(const char* name) {
    std::fprintf(stderr, "launcher: the %s window would open now%s%s; it is not built yet\n", name,
                 gameUrl.empty() ? "" : " with the game URL ", gameUrl.c_str());
    std::fflush(stderr);
    DeliverWhileWaiting(10000);
    return platform::IDCANCEL;
}

void LauncherApp::DeliverWhileWaiting(int limitMs) {
    fetch::CCurlHttpClient* client = fetch::FindClient();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (client && versionChecker_ && !versionChecker_->IsSettled() &&
           std::chrono::steady_clock::now() < end) {
        client->DeliverResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void LauncherApp::RunUpdateBatch() {
    if (!runUpdateOnExit)
        return;
    // The script runs at this launcher's own priority: it waits and moves
    // files at idle priority itself, and the new launcher it ends with
    // keeps the priority the player gave the old one (an unprivileged
    // process could never lower an inherited idle priority again).
    std::string script = zolib::string::WideToPath(cacheDir) + kUpdateScript;
    platform::StartProcess({"sh", script}, false);
}

} // namespace app
