// The Flash control of the GTK desktop under Xvfb: Ruffle in a web view
// plays the demo's AS3 movie (built with Haxe) in a window that hosts it as
// the game window does, with the call bridge, a real resource server and
// real X input.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "game/call_bridge.h"
#include "game/flash_memory_stream.h"
#include "game/movie_loader.h"
#include "game/shockwave_flash.h"
#include "platform/dialog.h"
#include "platform/flash/flash_runtime.h"
#include "platform/gtk/ruffle_player.h"
#include "support/http_server.h"
#include "x_display.h"
#include "zolib/text_convert.h"

using namespace game;
using namespace platform;
using testing_support::GtkDesktop;
using testing_support::ScreenShot;
using testing_support::XdoTool;

namespace {

constexpr COLORREF kStage = RGB(0x0C, 0x14, 0x28);

DialogTemplate Popup(int w, int h) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.cx = w;
    t.cy = h;
    return t;
}

// A window hosting the Flash control as the game window does: the bridge
// hears the movie's calls, the right button goes to the movie as a
// notification, and FSCommands are recorded.
class Host : public Dialog {
public:
    Host() : Dialog(Popup(480, 320)), bridge(this) {
        bridge.SetCommand(6, [this](const std::vector<std::string>& p) {
            title = p[0];
            ++titles;
        });
    }
    CShockwaveFlash flash;
    CallBridge bridge;
    std::string title;
    int titles = 0;
    std::vector<std::vector<std::wstring>> commands;
    BOOL OnInitDialog() override {
        flash.Create(L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 480, 320}, this, 170);
        bridge.SetFlash(&flash);
        return TRUE;
    }
    BOOL OnControlEvent(UINT id, int dispid, const std::vector<std::wstring>& args) override {
        if (id != 170)
            return FALSE;
        if (dispid == kDispidFlashCall)
            bridge.OnJsCallClient(args[0]);
        else
            commands.push_back(args);
        return TRUE;
    }
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_RBUTTONDOWN) {
            bridge.SendPointToMovie(2, msg->pt.x, msg->pt.y);
            return TRUE;
        }
        return Dialog::PreTranslateMessage(msg);
    }
    RufflePlayer* Player() { return dynamic_cast<RufflePlayer*>(flash.GetControlUnknown()); }
    bool Load(const std::string& movie) {
        FlashMemoryStream stream(reinterpret_cast<const uint8_t*>(movie.data()),
                                 static_cast<uint32_t>(movie.size()));
        return LoadMovieFromStream(&flash, &stream, true);
    }
};

// Runs the window system's own loop (which also places the native views)
// until `done` holds or limitMs pass.
bool Until(GtkDesktop& gtk, const std::function<bool()>& done, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    guint ticker = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    gtk.desktop().RunLoop([&] { return done() || std::chrono::steady_clock::now() >= end; });
    g_source_remove(ticker);
    return done();
}

class RufflePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = testing_support::OpenTestDisplay();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (testing_support::ReadWholeFile(std::string(RUFFLE_DIR) + "/ruffle.js").empty())
            GTEST_SKIP() << "Ruffle is not installed (scripts/setup installs it)";
        SetFlashRuntimeFiles([](const std::string& name, std::string* bytes) {
            if (name.find("..") != std::string::npos)
                return false;
            *bytes = testing_support::ReadWholeFile(std::string(RUFFLE_DIR) + "/" + name);
            return !bytes->empty();
        });
        FlashPlayer::SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock_);
            log_.push_back(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start_)
                                              .count()) +
                           " ms " + line);
        });
        movie_ = testing_support::ReadWholeFile(RUFFLE_TEST_MOVIE);
        ASSERT_FALSE(movie_.empty());
    }
    void TearDown() override {
        FlashPlayer::SetLogSink(nullptr);
        SetFlashRuntimeFiles(nullptr);
    }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const std::string& line : log_)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& line : log_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string Log() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string all;
        for (const std::string& line : log_)
            all += line + "\n";
        return all;
    }

    std::string movie_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex lock_;
    std::vector<std::string> log_;
};

} // namespace

// The whole road of the game window: the game parameters reach the movie,
// which names its server through JsCallClient (the title changes), fetches
// a picture from a real resource server through the socket bridge and shows
// it; a right click reaches the movie as ClientCallJs and comes back as its
// fscommand.
TEST_F(RufflePlayerTest, PlaysTheGameMovieThroughTheBridgeAndTheResourceServer) {
    testing_support::TempDir cache;
    testing_support::TestHttpServer cdn;
    std::string red = Bitmap(60, 40, 0xFFFF0000u).EncodePng();
    cdn.Get("/cdn/images/map.png",
            [&](const testing_support::HttpRequest&, testing_support::HttpResponse& res) {
                res.SetContent(red, "image/png");
            });
    cdn.Start();
    ASSERT_TRUE(fetch::GetClient()->Start());
    int port = fileserver::StartFileServer(32000);
    ASSERT_GT(port, 0);
    fileserver::SetFileServerLocalDir(zolib::string::PathToWide(cache.path() + "/"));
    fileserver::SetFileServerResourceBase(cdn.Url("/cdn/"));
    ASSERT_EQ(fileserver::StartFileServerProcessing(), 1);

    {
        GtkDesktop gtk;
        Scoped<Host> host;
        ASSERT_TRUE(host.CreateModeless());
        ASSERT_NE(host.Player(), nullptr) << "the GTK desktop's Flash control is Ruffle";
        ASSERT_TRUE(host.Load(movie_));
        std::string vars = "server=S7&connectPort=" + std::to_string(port);
        host.bridge.SendToMovie(0, vars.c_str());
        EXPECT_TRUE(host.Player()->MovieLoaded()) << Log();
        EXPECT_EQ(host.title, "Server S7") << Log();
        EXPECT_TRUE(Until(
            gtk, [&] { return Logged("map.png arrived"); }, 20000))
            << Log();
        Until(
            gtk, [] { return false; }, 500); // a few frames
        gtk.Settle();
        auto shot = ScreenShot();
        EXPECT_EQ(shot->PixelColor(50, 68), RGB(255, 0, 0)) << "the picture at (20, 48)";
        EXPECT_EQ(shot->PixelColor(400, 200), kStage);
        EXPECT_TRUE(
            Logged("trace: game parameters: server S7, resource port " + std::to_string(port)))
            << Log();

        ASSERT_TRUE(XdoTool({"mousemove", "300", "200", "click", "3"}));
        EXPECT_TRUE(Until(
            gtk, [&] { return !host.commands.empty(); }, 10000))
            << Log();
        ASSERT_FALSE(host.commands.empty());
        EXPECT_EQ(host.commands[0], (std::vector<std::wstring>{L"echo", L"2 300 200"}));
    }
    fileserver::ShutdownFileServer();
    fetch::Shutdown();
}

// A page that reports an error is loaded again, with the movie, and the
// movie gets its game parameters again; after three reloads the player is
// told the game cannot be played, and calls fail.
TEST_F(RufflePlayerTest, WatchdogReloadsAFailingPageThenGivesUp) {
    GtkDesktop gtk;
    Scoped<Host> host;
    ASSERT_TRUE(host.CreateModeless());
    ASSERT_TRUE(host.Load(movie_));
    host.bridge.SendToMovie(0, "server=W1&connectPort=9");
    ASSERT_EQ(host.titles, 1) << Log();
    RufflePlayer* player = host.Player();
    const char* fail = "setTimeout(() => { throw new Error('the test breaks the page'); }, 0);";

    player->RunScript(fail);
    EXPECT_TRUE(Until(
        gtk, [&] { return host.titles == 2; }, 30000))
        << Log();
    EXPECT_EQ(player->Reloads(), 1);
    EXPECT_TRUE(Logged("the page reported an error: Error: the test breaks the page")) << Log();
    EXPECT_TRUE(Logged("reloading the movie (1 of 3)"));
    EXPECT_EQ(Count("trace: game parameters: server W1"), 2) << Log();

    for (int reload = 2; reload <= RufflePlayer::kMaxReloads + 1; ++reload) {
        ASSERT_TRUE(Until(
            gtk, [&] { return player->PageReady(); }, 30000))
            << Log();
        player->RunScript(fail);
        ASSERT_TRUE(Until(
            gtk, [&] { return player->Reloads() == reload || player->GaveUp(); }, 30000))
            << Log();
    }
    EXPECT_TRUE(player->GaveUp());
    EXPECT_EQ(player->Reloads(), RufflePlayer::kMaxReloads);
    EXPECT_TRUE(Logged("the movie failed 4 times; the player is told it cannot be played"));
    EXPECT_EQ(host.flash.CallFunction(L"<invoke name=\"ClientCallJs\"><arguments>"
                                      L"<string>1</string></arguments></invoke>"),
              E_FAIL);
}

// A movie's socket to another machine never leaves it: Ruffle has no way
// there but the bridge, which is offered for this machine's ports only.
TEST_F(RufflePlayerTest, SocketsToOtherMachinesAreRefused) {
    GtkDesktop gtk;
    Scoped<Host> host;
    ASSERT_TRUE(host.CreateModeless());
    ASSERT_TRUE(host.Load(movie_));
    host.bridge.SendToMovie(0, "server=X&connectPort=4000&resourceHost=10.1.2.3");
    EXPECT_TRUE(Until(
        gtk, [&] { return Logged("trace: connection"); }, 20000))
        << Log();
    EXPECT_TRUE(Logged("trace: connection failed") || Logged("trace: connection refused")) << Log();
    EXPECT_FALSE(Logged("socket to")) << Log();
    EXPECT_EQ(host.Player()->Bridge()->Connections(), 0u);
}

// Hidden with its window, the page is hidden and Ruffle draws nothing; the
// movie goes on (its calls still work) and shows again with the window.
TEST_F(RufflePlayerTest, HiddenWindowHidesThePage) {
    GtkDesktop gtk;
    Scoped<Host> host;
    ASSERT_TRUE(host.CreateModeless());
    ASSERT_TRUE(host.Load(movie_));
    host.bridge.SendToMovie(0, "server=H&connectPort=9");
    RufflePlayer* player = host.Player();
    ASSERT_TRUE(Until(
        gtk, [&] { return player->MovieLoaded(); }, 20000));
    EXPECT_FALSE(player->PageHidden());
    host.ShowWindow(SW_HIDE);
    EXPECT_TRUE(Until(
        gtk, [&] { return player->PageHidden(); }, 10000));
    host.bridge.SendToMovie(3, "%d,%d", 5, 6);
    EXPECT_TRUE(Logged("trace: the launcher says: 3 5 6")) << Log();
    host.ShowWindow(SW_SHOW);
    EXPECT_TRUE(Until(
        gtk, [&] { return !player->PageHidden(); }, 10000));
    EXPECT_EQ(player->Reloads(), 0) << Log();
}

// Without the runtime's files (a package without player/) the GTK desktop's
// Flash control is the stand-in, and the log says so once.
TEST_F(RufflePlayerTest, WithoutTheRuntimeTheStandInPlays) {
    SetFlashRuntimeFiles(nullptr);
    GtkDesktop gtk;
    for (int i = 0; i < 2; ++i) {
        Scoped<Host> host;
        ASSERT_TRUE(host.CreateModeless());
        EXPECT_EQ(host.Player(), nullptr);
        EXPECT_NE(dynamic_cast<FlashPlayer*>(host.flash.GetControlUnknown()), nullptr);
    }
    EXPECT_EQ(Count("carries no Flash runtime (player/)"), 1) << Log();
}
