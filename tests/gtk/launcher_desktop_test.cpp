// The real launcher executable on the GTK desktop under Xvfb, driven with
// real X input: its window found by its title, the login page rendered by
// WebKit, a link button opening the browser through xdg-open, the page's
// game link leading through the loading window to the game window, and the
// boss key hiding and showing that.

#ifdef LAUNCHER_HAVE_WEBKIT

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "game/movie_cipher.h"
#include "platform/bitmap.h"
#include "platform/flash/swf_movie.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/launcher_package.h"
#include "x_display.h"

using namespace platform;
using namespace testing_support;

namespace {

constexpr COLORREF kGameLink = RGB(192, 48, 32); // the login page's link block
constexpr COLORREF kLoadingPanel = RGB(32, 48, 64);
constexpr COLORREF kStage = RGB(10, 90, 30);
const char kKey[] = "0123456789abcdef";
const std::string kTitle = "Desk V1.0";

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The visible windows named exactly `name`, with their geometry.
std::vector<Geometry> VisibleWindows(const std::string& name) {
    std::string ids;
    RunProgram({FindProgram("xdotool"), "search", "--onlyvisible", "--name", "^" + name + "$"},
               &ids);
    std::vector<Geometry> found;
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        std::string shell;
        RunProgram({FindProgram("xdotool"), "getwindowgeometry", "--shell", id}, &shell);
        Geometry g;
        std::istringstream values(shell);
        for (std::string line; std::getline(values, line);) {
            size_t eq = line.find('=');
            std::string key = line.substr(0, eq);
            int v = eq == std::string::npos ? 0 : std::atoi(line.c_str() + eq + 1);
            if (key == "X")
                g.x = v;
            else if (key == "Y")
                g.y = v;
            else if (key == "WIDTH")
                g.width = v;
            else if (key == "HEIGHT")
                g.height = v;
        }
        found.push_back(g);
    }
    return found;
}

COLORREF Pixel(int x, int y) {
    return ScreenShot()->PixelColor(x, y);
}

// Sets an environment variable for the programs started until it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* was = std::getenv(name)) {
            had_ = true;
            was_ = was;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, was_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string was_;
};

} // namespace

// One road as a player walks it: the window by its title, the login page
// drawn by WebKit over the window's web area, the news button opening the
// browser, the page's game link leading to the loading window (held open
// by the game service until the test has seen it) and to the game window,
// which the boss key hides and shows again.
TEST(GtkLauncher, LoginPageGameLinkLoadingAndGameWindowsAndTheBossKey) {
    REQUIRE_DISPLAY();
    TempDir dir;
    TestHttpServer server;
    Gate gameService;
    std::string news = server.Url("/news.html");
    // The whole web area is the game link.
    server.Get("/login.html", [&server](const HttpRequest&, HttpResponse& res) {
        res.SetContent("<html><body style=\"margin:0\"><a href=\"" + server.Url("/enter?") +
                           server.Url("/start") +
                           "\" style=\"display:block;height:400px;background:#c03020\">"
                           "Play</a></body></html>",
                       "text/html");
    });
    server.Get("/start", [&server, &gameService](const HttpRequest&, HttpResponse& res) {
        gameService.Wait();
        res.SetContent("<root><flashVars>server=1</flashVars><cdnUrl>" + server.Url("/cdn/") +
                           "</cdnUrl><asynUrl>" + server.Url("/async") + "</asynUrl></root>",
                       "text/xml");
    });
    GameSite site;
    SwfBuildOptions movie;
    movie.width = 640;
    movie.height = 480;
    movie.background = kStage;
    std::vector<uint8_t> plain = BuildSwf(movie), sealed(plain.size());
    game::EncipherGameMovie(plain.data(), plain.size(), kKey, sealed.data());
    site.movie.assign(sealed.begin(), sealed.end());
    site.Serve(server);
    server.Start();

    // A news button (link 1) at (20, 20) and the web area (link 2) at (20, 60).
    std::string settings = "[global]\nlinkCount=2\nversion=1.0\ntitle=Desk\npicCount=19\n"
                           "connectPort=24000\ntipmsg1=Preparing\ntipmsg2=Step %d of 4\n"
                           "tipmsg3=Failed: \naesKey=" +
                           std::string(kKey) + "\ngameheader=" + server.Url("/enter?") +
                           "\n"
                           "[link1]\ntype=1\nx=20\ny=20\nurl=" +
                           news +
                           "\n"
                           "[link2]\ntype=4\nx=20\ny=60\nwidth=440\nheight=240\nurl=" +
                           server.Url("/login.html") +
                           "\n"
                           "[gamePic17]\nx=20\ny=100\nwidth=280\nheight=116\n"
                           "[gamePic18]\nx=0\ny=0\nwidth=16\nheight=16\n"
                           "[gamePic19]\nx=270\ny=12\ncount=1\n";
    std::string launcher = dir.File("launcher");
    ASSERT_TRUE(WriteLauncher(launcher, LAUNCHER_BIN_DIR "/launcher", settings,
                              {{"config/main1.png", Bitmap(480, 320, 0xFF406080u).EncodePng()},
                               {"config/logo.png", Bitmap(20, 10, 0xFFFF8000u).EncodePng()}}));

    // xdg-open is a recorder; the launcher's files go below the test's folder.
    ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", dir.File("bin"), dir.File("home/.cache")}), 0);
    WriteWholeFile(dir.File("bin/xdg-open"),
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + dir.File("opened") + "'\n");
    chmod(dir.File("bin/xdg-open").c_str(), 0755);
    std::unique_ptr<ChildProcess> child;
    {
        ScopedEnv path("PATH", dir.File("bin") + ":" + std::getenv("PATH"));
        ScopedEnv home("HOME", dir.File("home"));
        ScopedEnv config("XDG_CONFIG_HOME", dir.File("home/.config"));
        ScopedEnv cache("XDG_CACHE_HOME", dir.File("home/.cache"));
        ScopedEnv data("XDG_DATA_HOME", dir.File("home/.local/share"));
        child =
            std::make_unique<ChildProcess>(std::vector<std::string>{launcher}, false, dir.path());
    }
    ASSERT_TRUE(child->Started());

    // The launcher window, by its title: its image window and its companion.
    std::vector<Geometry> windows;
    // (GTK may map it at its default size first.)
    ASSERT_TRUE(WaitFor(
        [&] {
            windows = VisibleWindows(kTitle);
            return !windows.empty() && windows[0].width == 480 && windows[0].height == 320;
        },
        30000));
    const Geometry w = windows[0];
    // The login page, drawn by WebKit over the web area.
    EXPECT_TRUE(WaitFor([&] { return Pixel(w.x + 200, w.y + 150) == kGameLink; }, 30000))
        << std::hex << Pixel(w.x + 200, w.y + 150);

    // The news button opens the browser.
    ASSERT_TRUE(
        XdoTool({"mousemove", std::to_string(w.x + 30), std::to_string(w.y + 30), "click", "1"}));
    EXPECT_TRUE(WaitFor([&] { return PathExists(dir.File("opened")); }, 10000));
    EXPECT_EQ(ReadWholeFile(dir.File("opened")), news + "\n");

    // The game link: the loading window, centred on the screen, until the
    // game service answers.
    ASSERT_TRUE(
        XdoTool({"mousemove", std::to_string(w.x + 200), std::to_string(w.y + 150), "click", "1"}));
    auto shot = ScreenShot();
    const int loadingX = (shot->Width() - 300) / 2, loadingY = (shot->Height() - 150) / 2;
    EXPECT_TRUE(
        WaitFor([&] { return Pixel(loadingX + 15, loadingY + 15) == kLoadingPanel; }, 30000))
        << std::hex << Pixel(loadingX + 15, loadingY + 15);
    EXPECT_TRUE(VisibleWindows(kTitle).empty()) << "the launcher window went";
    gameService.Open();

    // The game window, by its title, larger than the launcher window was.
    Geometry game;
    ASSERT_TRUE(WaitFor(
        [&] {
            windows = VisibleWindows(kTitle);
            return windows.size() == 1 && (game = windows[0]).width > 480;
        },
        30000));
    EXPECT_NE(Pixel(loadingX + 15, loadingY + 15), kLoadingPanel) << "the loading window went";
    // Its movie's stage fills it below its frame.
    EXPECT_TRUE(WaitFor([&] {
        return Pixel(game.x + game.width / 2, game.y + game.height / 2) == kStage;
    })) << std::hex
        << Pixel(game.x + game.width / 2, game.y + game.height / 2);

    // The boss key hides it and brings it back.
    ASSERT_TRUE(XdoTool({"key", "Home"}));
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(kTitle).empty(); }, 10000));
    ASSERT_TRUE(XdoTool({"key", "Home"}));
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(kTitle).size() == 1; }, 10000));
    EXPECT_TRUE(WaitFor([&] {
        return Pixel(game.x + game.width / 2, game.y + game.height / 2) == kStage;
    })) << "shown again with its movie";

    child->Signal(SIGTERM);
    EXPECT_NE(child->Wait(10000), -1);
}

#endif // LAUNCHER_HAVE_WEBKIT
