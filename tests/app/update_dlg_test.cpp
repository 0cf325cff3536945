// The loading window on the headless desktop against a real game service
// and CDN on loopback: the whole road, its edge cases and its failures.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/launcher_app.h"
#include "app/update_dlg.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "platform/desktop.h"
#include "platform/headless/compositor.h"
#include "support/headless.h"
#include "support/launcher_package.h"
#include "ui/progress_ctrl_st.h"
#include "zolib/text_convert.h"

using namespace platform;
using namespace testing_support;

namespace {

// Keeps the last picture of the screen taken while the loading window was
// repainted, so the window can be looked at after it has gone.
class Recorder : public HeadlessBackend {
public:
    // Composed from every top-level window each time the loading window's pixels change while it
    // is shown. It survives the window's destruction.
    std::unique_ptr<Bitmap> lastLoadingShot;
    // Status texts in order of appearance. A text equal to the previous one is skipped, so
    // repeated repaints add nothing.
    std::vector<std::wstring> statuses;
    void WindowChanged(Window* w, unsigned changes, const RECT& dirty) override {
        HeadlessBackend::WindowChanged(w, changes, dirty);
        // Other windows only go through the base backend.
        if (auto* loading = dynamic_cast<app::UpdateDlg*>(w)) {
            if ((changes & kChangePixels) && w->IsShown())
                lastLoadingShot =
                    ComposeScreen(Desktop::Get().TopLevels(), ScreenSize(), options().background);
            // Checked on every change, not only pixel changes, so status updates are recorded even
            // while the window is hidden.
            if (statuses.empty() || statuses.back() != loading->StatusText())
                statuses.push_back(loading->StatusText());
        }
    }
};

struct Loading {
    TempDir dir;
    TestHttpServer web;
    GameSite site;
    // Owned by the Desktop after Install; valid until Uninstall in the destructor.
    Recorder* backend;
    std::unique_ptr<app::LauncherApp> app;
    bool gameRan = false;
    std::string settings = PackageSettings();
    // Runs inside Run after the app is set up and before EnterGame, so the actions it queues
    // execute while the window's loop runs.
    std::function<void(Recorder&)> script; // queued actions, before the window runs

    Loading() {
        auto owned = std::make_unique<Recorder>();
        backend = owned.get();
        Desktop::Install(std::move(owned));
    }
    // The app is destroyed first, while the file server, the client and the desktop still exist;
    // the desktop is removed last.
    ~Loading() {
        app.reset();
        fileserver::ShutdownFileServer();
        fetch::Shutdown();
        Desktop::Uninstall();
    }
    std::string Cache() const { return dir.path() + "/cache/"; }

    // Serves the site, loads the package and runs the loading window; its result.
    int Run(const std::string& startPath = "/start") {
        // A case's setUp may already have registered its own routes on `web` before this call.
        site.Serve(web);
        web.Start();
        // The package is written from `settings`, so a case changes launcher settings by replacing
        // that string before Run.
        EXPECT_TRUE(WriteLauncher(dir.File("launcher"), LAUNCHER_BIN_DIR "/launcher", settings));
        app = std::make_unique<app::LauncherApp>();
        app->exePath = dir.File("launcher");
        EXPECT_TRUE(app->config.OpenPackageFile(dir.File("launcher")));
        EXPECT_TRUE(app->config.LoadSettingsFile("config/cg.txt") && app->config.LoadSettings());
        app->cacheDir = zolib::string::PathToWide(Cache());
        app::CreateDirectoryChain(app->cacheDir);
        fetch::GetClient()->Start();
        // Stands in for the game window. It records that the hand-over happened and returns IDOK,
        // which then becomes EnterGame's result.
        app->runGameWindow = [this] {
            gameRan = true;
            return IDOK;
        };
        if (script)
            script(*backend);
        // The start URL keeps any query passed in; the launcher adds its own parameters after it.
        app->SetGameUrl(web.Url(startPath));
        return app->EnterGame();
    }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& b : backend->messageBoxes)
            out.push_back(zolib::string::WideToUtf8(b.text));
        return out;
    }
    // Whether some status line began with `prefix` (and holds `part`).
    bool Saw(const std::string& prefix, const std::string& part = "") const {
        for (const auto& w : backend->statuses) {
            std::string s = zolib::string::WideToUtf8(w);
            if (s.rfind(prefix, 0) == 0 && s.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    // Empty when the loading window never reported a status.
    std::string LastStatus() const {
        return backend->statuses.empty() ? "" : zolib::string::WideToUtf8(backend->statuses.back());
    }
};

// Creates a loopback listener on `port`. `*fd` is always assigned, so the caller can close it when
// this returns false. Success needs both bind and listen to succeed. SOCK_CLOEXEC keeps the socket
// out of processes the test starts.
bool TakePort(int port, int* fd) {
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(*fd, 1) == 0;
}

} // namespace

// From a fresh cache: parameters, checksums, dictionary and movie fetched,
// hand-over to the resource server, and the game window asked for.
TEST(LoadingWindow, FreshCacheFetchesEverythingAndHandsOver) {
    Loading l;
    int result = l.Run("/start?u=1");
    EXPECT_EQ(result, IDOK); // the game window's
    EXPECT_TRUE(l.gameRan);
    EXPECT_TRUE(l.app->enterGame);
    EXPECT_EQ(ReadWholeFile(l.Cache() + "GameFrame.dat"), l.site.movie);
    EXPECT_EQ(ReadWholeFile(l.Cache() + "hashdict.txt"), l.site.dictionary);
    // Shows the downloaded dictionary was loaded into the file server's lookup.
    EXPECT_EQ(fileserver::LookupDictionary("a.png"), 7u);
    EXPECT_EQ(l.app->cdnBase, l.site.CdnUrl(l.web));
    EXPECT_EQ(l.app->flashVars, l.site.flashVars);
    int port = l.app->fileServerPort;
    EXPECT_GE(port, 24000);
    // Exactly one start request, and its connectPort is the port the file server actually took.
    EXPECT_EQ(
        l.web.CountQuery("/start", "u=1&connectPort=" + std::to_string(port) + "&clientversionz=2"),
        1);
    EXPECT_EQ(l.web.CountPath("/async"), 1);
    // The dictionary and the movie come in either order.
    EXPECT_TRUE(l.LastStatus() == "Step 4 of 4" || l.LastStatus() == "Step 3 of 4")
        << l.LastStatus();
    EXPECT_TRUE(l.Boxes().empty());

    // The last picture: the status in its orange on the panel, the bar full
    // of the green tile, the close button in its corner.
    ASSERT_TRUE(l.backend->lastLoadingShot);
    const Bitmap& shot = *l.backend->lastLoadingShot;
    // 490 = (1280 - 300) / 2 and 325 = (800 - 150) / 2.
    RECT r{490, 325, 790, 475}; // the 300 x 150 window centred on the 1280 x 800 screen
    bool orange = false;
    // Searches a small band where the status text is drawn, stopping at the first orange pixel.
    for (int y = r.top + 52; y < r.top + 70 && !orange; ++y)
        for (int x = r.left + 58; x < r.left + 150 && !orange; ++x)
            orange = shot.PixelColor(x, y) == RGB(255, 128, 32);
    EXPECT_TRUE(orange);
    EXPECT_EQ(shot.PixelColor(r.left + 25, r.top + 108), RGB(0, 192, 0));
    // The same point the close-button test clicks.
    EXPECT_EQ(shot.PixelColor(r.left + 275, r.top + 17), RGB(255, 0, 0));
    // The window's corner pixel shows the backend's default background rather than window paint.
    EXPECT_EQ(shot.PixelColor(r.left + 2, r.top + 2), HeadlessBackend::Options{}.background);
}

// Files already current: the checksum answer moves straight to 3/4 and 4/4,
// nothing more is downloaded, and the hand-over comes at the next tick.
TEST(LoadingWindow, CurrentFilesNeedNoDownload) {
    // The cache is pre-filled with exactly what the site serves, so the checksum comparison finds
    // nothing to fetch.
    Loading l;
    ::mkdir((l.dir.path() + "/cache").c_str(), 0755);
    WriteWholeFile(l.Cache() + "GameFrame.dat", l.site.movie);
    WriteWholeFile(l.Cache() + "hashdict.txt", l.site.dictionary);
    EXPECT_EQ(l.Run(), IDOK);
    EXPECT_TRUE(l.gameRan);
    EXPECT_EQ(l.web.CountPath("/cdn/GameFrame.dat"), 0);
    EXPECT_EQ(l.web.CountPath("/cdn/hashdict.zip"), 0);
    EXPECT_EQ(l.LastStatus(), "Step 4 of 4");
    // The dialog is still reachable after EnterGame returns, and its bar stands at 1000.
    EXPECT_EQ(l.app->GetUpdateDlg()->ProgressBar()->GetPos(), 1000);
}

// The edge cases and the failures that leave the window waiting (the
// scripted loop then ends with -1, the window's result when nothing can
// happen any more).
TEST(LoadingWindow, EdgeCasesAndFailures) {
    // `result` is Run's return value and `boxes` the exact list of message-box texts. `status` and
    // `check` are optional extra assertions.
    struct Case {
        const char* name;
        std::function<void(Loading&)> setUp;
        std::string startPath;
        int result;
        bool game;
        std::vector<std::string> boxes;
        std::string status; // some status line began so ("" to skip)
        std::function<void(Loading&)> check = nullptr;
    };
    const std::vector<Case> cases = {
        {"cdnUrl ending in a backslash",
         [](Loading& l) {
             // The site serves under "/cdn/" while the answer ends cdnUrl in a backslash. The
             // check expects cdnBase to end in "/cdn/".
             l.site.cdnPath = "/cdn/";
             l.web.Get("/start", [&l](const HttpRequest&, HttpResponse& res) {
                 // Captures the fixture by reference; the handler lives in `l.web`, so it cannot
                 // outlive `l`.
                 res.SetContent("<root><flashVars>v</flashVars><cdnUrl>" + l.web.Url("/cdn") +
                                    "\\</cdnUrl><asynUrl>" + l.web.Url("/async") +
                                    "</asynUrl></root>",
                                "text/xml");
             });
         },
         "/start",
         IDOK,
         true,
         {},
         "Step ",
         [](Loading& l) { EXPECT_EQ(l.app->cdnBase, l.web.Url("/cdn/")); }},
        {"archive entry in capitals",
         [](Loading& l) { l.site.dictionaryEntry = "HASHDICT.TXT"; },
         "/start",
         IDOK,
         true,
         {},
         "Step 4 of 4"},
        {"connectPort 0",
         [](Loading& l) { l.settings = PackageSettings("connectPort=0\n"); },
         "/start",
         -1,
         false,
         {"Bind port fail"},
         "Preparing"},
        {"parameters without cdnUrl",
         [](Loading& l) {
             // A missing cdnUrl raises "xml param error" and the window stays at step 1.
             l.web.Get("/start", [](const HttpRequest&, HttpResponse& res) {
                 res.SetContent("<root><flashVars>v</flashVars><asynUrl>x</asynUrl></root>",
                                "text/xml");
             });
         },
         "/start",
         -1,
         false,
         {"xml param error"},
         "Step 1 of 4"},
        {"answer without root",
         [](Loading& l) {
             // Without the root element no box appears; the window just stays at step 1.
             l.web.Get("/start", [](const HttpRequest&, HttpResponse& res) {
                 res.SetContent("<other/>", "text/xml");
             });
         },
         "/start",
         -1,
         false,
         {},
         "Step 1 of 4"},
        {"checksum file without a blank",
         [](Loading& l) { l.site.hashkey = "12345"; },
         "/start",
         -1,
         false,
         {},
         "Step 2 of 4"},
        {"archive that is no ZIP",
         [](Loading& l) {
             // Overrides the archive with a body that cannot be opened as a ZIP.
             l.web.Get("/cdn/hashdict.zip", [](const HttpRequest&, HttpResponse& res) {
                 res.SetContent("not a zip", "application/zip");
             });
         },
         "/start",
         -1,
         false,
         {"hashdict OpenZip fail"},
         ""},
        {"archive without the entry",
         [](Loading& l) { l.site.dictionaryEntry = "other.txt"; },
         "/start",
         -1,
         false,
         {"hashdict not found"},
         ""},
        {"movie missing on the CDN",
         [](Loading& l) {
             // One failing answer for the movie; the check below shows it is not requested again
             // and no cache file is left behind.
             l.web.Get("/cdn/GameFrame.dat",
                       [](const HttpRequest&, HttpResponse& res) { res.status = 404; });
         },
         "/start",
         -1,
         false,
         {},
         "Failed:",
         [](Loading& l) {
             EXPECT_EQ(l.web.CountPath("/cdn/GameFrame.dat"), 1); // no retry
             EXPECT_FALSE(PathExists(l.Cache() + "GameFrame.dat"));
         }},
        {"empty failure tip",
         [](Loading& l) {
             // With an empty failure tip, the status shows the request URL instead; the check
             // expects it to carry a query after the path.
             l.settings = PackageSettings("tipmsg3=\n");
             l.web.Get("/cdn/GameFrame.dat",
                       [](const HttpRequest&, HttpResponse& res) { res.status = 500; });
         },
         "/start",
         -1,
         false,
         {},
         "http://",
         [](Loading& l) { EXPECT_TRUE(l.Saw("http://", "/cdn/GameFrame.dat?")); }},
        {"a cache that cannot be written",
         [](Loading& l) {
             ::mkdir((l.dir.path() + "/cache").c_str(), 0755);
             ::mkdir((l.dir.path() + "/cache/GameFrame.dat.part").c_str(), 0755);
         },
         "/start",
         -1,
         false,
         {},
         "Failed:",
         [](Loading& l) {
             // A directory sits where the partial download would be written. The failure status
             // names the cache file, and the movie is never marked ready.
             EXPECT_TRUE(l.Saw("Failed:", "cache/GameFrame.dat"));
             EXPECT_FALSE(PathExists(l.Cache() + "GameFrame.dat"));
             EXPECT_FALSE(l.app->GetUpdateDlg()->MovieReady());
         }},
        {"cdnUrl of 260 bytes",
         [](Loading& l) {
             // A cdnUrl this long is rejected with a box and leaves cdnBase empty.
             l.web.Get("/start", [](const HttpRequest&, HttpResponse& res) {
                 res.SetContent("<root><flashVars>v</flashVars><cdnUrl>http://x/" +
                                    std::string(260, 'c') + "/</cdnUrl><asynUrl>x</asynUrl></root>",
                                "text/xml");
             });
         },
         "/start",
         -1,
         false,
         {"cdn address is nill"},
         "",
         [](Loading& l) { EXPECT_TRUE(l.app->cdnBase.empty()); }},
    };
    // Every case starts from a new fixture. setUp runs before Run, so its settings and routes are
    // in place when the package is written and the site served.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loading l;
        c.setUp(l);
        EXPECT_EQ(l.Run(c.startPath), c.result);
        EXPECT_EQ(l.gameRan, c.game);
        EXPECT_EQ(l.Boxes(), c.boxes);
        if (!c.status.empty()) {
            // Prints the last status on failure, to show where the window stopped.
            EXPECT_TRUE(l.Saw(c.status)) << "last status: " << l.LastStatus();
        }
        if (c.check)
            c.check(l);
    }
}

TEST(LoadingWindow, TakenPortMovesOnAndTheStartUrlGetsItsQuery) {
    Loading l;
    // A port of our own, taken by another listener.
    int fd = -1, taken = 0;
    // Tries up to 50 ports in 30000..49999, spread by the process id so parallel runs pick
    // different ones. For example, pid 1000 gives 37000 first, then 37131.
    for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
        int port = 30000 + (getpid() * 7 + attempt * 131) % 20000;
        if (TakePort(port, &fd))
            taken = port;
        else
            close(fd);
    }
    ASSERT_GT(taken, 0);
    l.settings = PackageSettings("connectPort=" + std::to_string(taken) + "\n");
    // The listener stays open through Run, so the configured port is busy and the launcher must
    // pick another.
    EXPECT_EQ(l.Run("/start"), IDOK);
    close(fd);
    // The port it settles on is above the taken one.
    EXPECT_GT(l.app->fileServerPort, taken);
    // With no query in the start path, the launcher's parameters form the whole query.
    EXPECT_EQ(l.web.CountQuery("/start", "connectPort=" + std::to_string(l.app->fileServerPort) +
                                             "&clientversionz=2"),
              1);
}

// Enter and Escape do nothing, the right button is swallowed, a drag from
// anywhere moves the window, and the close button starts a fresh launcher
// instead of the game.
TEST(LoadingWindow, KeysDragAndTheCloseButton) {
    Loading l;
    RECT before{}, after{};
    // Two actions queued before the window's loop runs. The first sends the keys, a right-button
    // click and a left-button drag; the second records the result and clicks close.
    l.script = [&](Recorder& b) {
        Desktop& d = Desktop::Get();
        b.QueueAction([&] {
            d.Key(VK_RETURN, true);
            d.Key(VK_ESCAPE, true);
            d.MouseButton(false, true, POINT{600, 400});
            d.MouseButton(false, false, POINT{600, 400});
            // Taken after the right click, so the difference measures the drag alone: 630 - 600 =
            // 30 and 420 - 400 = 20.
            before = l.app->GetUpdateDlg()->GetWindowRect();
            d.MouseButton(true, true, POINT{600, 400});
            d.MouseMove(POINT{630, 420});
            d.MouseButton(true, false, POINT{630, 420});
        });
        b.QueueAction([&] {
            after = l.app->GetUpdateDlg()->GetWindowRect();
            RECT r = l.app->GetUpdateDlg()->GetWindowRect();
            // Offsets relative to the window, matching the red pixel checked in the fresh-cache
            // test.
            d.Click(POINT{r.left + 275, r.top + 17}); // the close button
        });
    };
    // Closing the window ends the loop with IDCANCEL, and the game window is never asked for.
    EXPECT_EQ(l.Run(), IDCANCEL);
    EXPECT_FALSE(l.gameRan);
    EXPECT_EQ(after.left - before.left, 30);
    EXPECT_EQ(after.top - before.top, 20);
    // One process was started: the launcher file itself, with no arguments.
    ASSERT_EQ(l.backend->processes.size(), 1u);
    EXPECT_EQ(l.backend->processes[0].argv, std::vector<std::string>{l.dir.File("launcher")});
    // The loading-window count is back to zero once the window has closed.
    EXPECT_EQ(app::loadingOpen.load(), 0);
}
