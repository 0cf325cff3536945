// The stand-in Flash control: movies of every compression, refused movies,
// the script's calls both ways, and a movie fetching an image through a real
// resource server.

#include <gtest/gtest.h>

#include <functional>

#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "game/call_bridge.h"
#include "game/flash_memory_stream.h"
#include "game/movie_loader.h"
#include "game/shockwave_flash.h"
#include "platform/dialog.h"
#include "support/headless.h"
#include "support/http_server.h"
#include "zolib/text_convert.h"

using namespace game;
using namespace platform;
using testing_support::HeadlessDesktop;

namespace {

// Popup makes a visible, borderless dialog template of the given size.
DialogTemplate Popup(int w, int h) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.cx = w;
    t.cy = h;
    return t;
}

// A window hosting the control as id 170, recording its events.
class Host : public Dialog {
public:
    Host(int w, int h) : Dialog(Popup(w, h)), w_(w), h_(h) {}
    CShockwaveFlash flash;
    std::vector<std::vector<std::wstring>> calls, commands;
    std::function<void(const std::wstring&)> onCall;
    BOOL OnInitDialog() override {
        // The control fills the host and takes id 170, which OnControlEvent filters on.
        flash.Create(L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, w_, h_}, this, 170);
        return TRUE;
    }
    // Events from other ids are declined. FlashCall events go to calls and every other event to
    // commands, and onCall receives the first argument.
    BOOL OnControlEvent(UINT id, int dispid, const std::vector<std::wstring>& args) override {
        if (id != 170)
            return FALSE;
        (dispid == kDispidFlashCall ? calls : commands).push_back(args);
        if (dispid == kDispidFlashCall && onCall)
            onCall(args[0]);
        return TRUE;
    }
    // The control's object is the test player, so the test can read its movie, log and security
    // state directly.
    FlashPlayer* Player() { return static_cast<FlashPlayer*>(flash.GetControlUnknown()); }
    bool Load(const std::vector<uint8_t>& movie) {
        // The stream wraps the vector's bytes without owning them, which is enough here because
        // loading finishes inside this call.
        FlashMemoryStream stream(movie.data(), static_cast<uint32_t>(movie.size()));
        return LoadMovieFromStream(&flash, &stream, true);
    }

private:
    int w_, h_;
};

std::vector<uint8_t> Movie(char compression, COLORREF background, const std::string& script = "",
                           int w = 200, int h = 100) {
    SwfBuildOptions o;
    o.width = w;
    o.height = h;
    o.compression = compression;
    o.background = background;
    o.script = script;
    return BuildSwf(o);
}

} // namespace

TEST(FlashPlayer, EveryCompressionLoadsAndPaintsItsBackground) {
    HeadlessDesktop headless;
    // F, C and Z are the plain, zlib and LZMA forms of the same movie. Each one is loaded into a
    // new host, and its background is checked at the centre pixel.
    for (char compression : {'F', 'C', 'Z'}) {
        SCOPED_TRACE(compression);
        Scoped<Host> host(200, 100);
        ASSERT_TRUE(host.CreateModeless());
        ASSERT_TRUE(host.Load(Movie(compression, RGB(51, 102, 153))));
        FlashPlayer* player = host.Player();
        ASSERT_TRUE(player->HasMovie());
        EXPECT_EQ(player->Movie().compression, compression);
        EXPECT_EQ(player->Movie().width, 200);
        EXPECT_TRUE(player->LocalSecurityDisabled());
        EXPECT_TRUE(host.flash.IsPlaying());
        EXPECT_EQ(headless.ScreenPixel(100, 50), RGB(51, 102, 153));
        host.flash.Stop();
        EXPECT_FALSE(host.flash.IsPlaying());
    }
}

// What is not a whole SWF is refused: the control stays empty (white) and
// its log says why; the load itself still reports success to the host.
TEST(FlashPlayer, MoviesThatAreNotWholeSwfsAreRefused) {
    std::vector<uint8_t> plain = Movie('F', RGB(1, 2, 3));
    std::vector<uint8_t> zlib = Movie('C', RGB(1, 2, 3));
    std::vector<uint8_t> lzma = Movie('Z', RGB(1, 2, 3));
    // with edits a copy of the base movie, so each case starts from unchanged bytes.
    auto with = [](std::vector<uint8_t> m, const std::function<void(std::vector<uint8_t>&)>& f) {
        f(m);
        return m;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // The file length is stored little-endian at bytes 4 to 7, so removing or adding bytes breaks
    // the match. Setting byte 7 to 0x80 declares at least 0x80000000 bytes, which is 2 GiB. Each
    // case names the text its log line must contain.
    const std::vector<Case> cases = {
        {"bad signature", with(plain, [](auto& m) { m[0] = 'X'; }), "no SWF signature"},
        {"empty", {}, "too short"},
        {"cut short", with(plain, [](auto& m) { m.resize(m.size() - 5); }), "does not match"},
        {"longer than declared", with(plain, [](auto& m) { m.push_back(0); }), "does not match"},
        {"declared 2 GiB", with(plain, [](auto& m) { m[7] = 0x80; }), "too large"},
        {"corrupt zlib", with(zlib, [](auto& m) { m[m.size() / 2] ^= 0xFF; }), "zlib"},
        {"zlib cut short", with(zlib, [](auto& m) { m.resize(m.size() - 10); }), "zlib"},
        {"corrupt lzma", with(lzma, [](auto& m) { m[20] ^= 0xFF, m[30] ^= 0xFF; }), "LZMA"},
        {"tag past the end", with(plain, [](auto& m) { m[m.size() - 4] = 0x3E; }), "past the end"},
    };
    HeadlessDesktop headless;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scoped<Host> host(200, 100);
        ASSERT_TRUE(host.CreateModeless());
        // The load still reports success, so refusal shows only as no movie, a log line, a white
        // screen and failing calls.
        EXPECT_TRUE(host.Load(c.bytes));
        EXPECT_FALSE(host.Player()->HasMovie());
        ASSERT_FALSE(host.Player()->LogLines().empty());
        EXPECT_NE(host.Player()->LogLines().back().find(c.reason), std::string::npos)
            << host.Player()->LogLines().back();
        EXPECT_EQ(headless.ScreenPixel(100, 50), RGB(255, 255, 255));
        EXPECT_NE(host.flash.CallFunction(L"<invoke name=\"f\"><arguments/></invoke>"), S_OK);
    }
}

// The movie's calls reach the host synchronously as FlashCall and
// FSCommand; the host's calls reach the movie's handlers before they return.
TEST(FlashPlayer, CallsGoBothWaysThroughTheScript) {
    // The start call carries an ampersand and angle brackets to show that markup passes through
    // the request escaping.
    const std::string script = "#!movie-script 1\n"
                               "on start\n"
                               "  call JsCallClient 6 \"S1 & <co>\"\n"
                               "end\n"
                               "on call ClientCallJs\n"
                               "  log \"$1|$2|$3\"\n"
                               "end\n"
                               "on call _InitGameParams\n"
                               "  log \"port $flashvars.port name $flashvars.name\"\n"
                               "end\n"
                               "on click 0 0 50 50\n"
                               "  fscommand quit now\n"
                               "end\n";
    HeadlessDesktop headless;
    Scoped<Host> host(200, 100);
    ASSERT_TRUE(host.CreateModeless());
    std::vector<std::string> seen;
    host.onCall = [&](const std::wstring& request) {
        std::vector<std::string> values;
        ASSERT_TRUE(CallBridge::ParseRequest(request, &values));
        std::string joined;
        for (const std::string& v : values)
            joined += v + ";";
        seen.push_back(joined);
    };
    ASSERT_TRUE(host.Load(Movie('F', RGB(0, 0, 0), script)));
    // The start handler runs only when the message loop turns, so nothing has arrived right after
    // Load.
    EXPECT_TRUE(seen.empty()); // the start runs on the next turn of the loop
    headless.desktop().PumpUntilIdle();
    EXPECT_EQ(seen, std::vector<std::string>{"6;S1 & <co>;"});

    CallBridge bridge(&host);
    bridge.SetFlash(&host.flash);
    // Code 0 delivers the text as flash vars; %20 and %26 decode to a space and an ampersand.
    bridge.SendToMovie(0, "port=1234&name=a%20b%26c");
    bridge.SendPointToMovie(2, 100, 200);
    // A y of -1 sends nothing, which the log count of three confirms.
    bridge.SendPointToMovie(3, 100, -1); // nothing
    bridge.SendToMovie(5, "%s,%s", std::string(60, 'x').c_str(), "tail");
    const auto& log = host.Player()->LogLines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "port 1234 name a b&c");
    EXPECT_EQ(log[1], "2|100|200");
    // The formatted text is 60 x's, a comma and "tail"; cutting it at 63 characters leaves "ta".
    EXPECT_EQ(log[2], "5|" + std::string(60, 'x') + "|ta"); // cut at 63 characters

    // A call with no handler in the script fails with E_FAIL.
    EXPECT_EQ(host.flash.CallFunction(L"<invoke name=\"nothing\"><arguments/></invoke>"), E_FAIL);
    headless.desktop().Click(POINT{20, 20});
    // Only the first click falls inside the 50x50 area, so exactly one fscommand arrives, carrying
    // "quit" and "now".
    headless.desktop().Click(POINT{120, 20}); // outside the clickable area
    headless.desktop().PumpUntilIdle();
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0], (std::vector<std::wstring>{L"quit", L"now"}));
}

// The whole road of one resource: the movie connects to a resource server
// started here, greets it, sets its addresses, asks for an image that the
// server downloads from a CDN, and draws it.
TEST(FlashPlayer, ScriptedMovieFetchesAnImageThroughTheResourceServer) {
    testing_support::TempDir cache;
    testing_support::TestHttpServer cdn;
    Bitmap red(20, 20, 0xFFFF0000u);
    std::string png = red.EncodePng();
    cdn.Get("/cdn/img.png",
            [&](const testing_support::HttpRequest&, testing_support::HttpResponse& res) {
                res.SetContent(png, "image/png");
            });
    cdn.Start();
    ASSERT_TRUE(fetch::GetClient()->Start());
    // The server returns the port it bound, which the test only checks to be positive before
    // passing it to the movie.
    int port = fileserver::StartFileServer(31000);
    ASSERT_GT(port, 0);
    // The local directory is set after the server starts and before processing begins, and it ends
    // with a slash.
    fileserver::SetFileServerLocalDir(zolib::string::PathToWide(cache.path() + "/"));
    ASSERT_EQ(fileserver::StartFileServerProcessing(), 1);

    const std::string script = "#!movie-script 1\n"
                               "on call _InitGameParams\n"
                               "  connect 127.0.0.1 $flashvars.port\n"
                               "  addresses $flashvars.dir $flashvars.base\n"
                               "  request img.png\n"
                               "end\n"
                               "on reply img.png\n"
                               "  draw img.png 10 10\n"
                               "  call Done $size\n"
                               "end\n"
                               "on fail img.png\n"
                               "  call Failed\n"
                               "end\n";
    HeadlessDesktop headless;
    Scoped<Host> host(200, 100);
    COLORREF drawn = 0, beside = 0;
    // On Done, the test samples a pixel inside the drawn image and one beside it. Any other call,
    // such as Failed, ends the dialog with IDABORT.
    host.onCall = [&](const std::wstring& request) {
        if (request.find(L"\"Done\"") != std::wstring::npos) {
            drawn = headless.ScreenPixel(15, 15);
            beside = headless.ScreenPixel(40, 40);
        }
        host.EndDialog(request.find(L"\"Done\"") != std::wstring::npos ? IDOK : IDABORT);
    };
    // The queued action runs once the modal loop is running, so the load and the start call are
    // handled by that loop.
    headless.backend().QueueAction([&] {
        ASSERT_TRUE(host.Load(Movie('C', RGB(0, 0, 255), script)));
        // The movie reads these three flash vars to connect, set its addresses and choose the CDN
        // base.
        std::string vars = "port=" + std::to_string(port) + "&dir=" + cache.path() + "/" +
                           "&base=" + cdn.Url("/cdn/");
        CallBridge bridge(&host);
        bridge.SetFlash(&host.flash);
        bridge.SendToMovie(0, vars.c_str());
    });
    // IDOK means the image was downloaded, served and drawn before Done was called.
    EXPECT_EQ(host.DoModal(), IDOK);
    // The 20x20 red image drawn at (10, 10) covers (15, 15), while (40, 40) still shows the blue
    // background.
    EXPECT_EQ(drawn, RGB(255, 0, 0));
    EXPECT_EQ(beside, RGB(0, 0, 255));
    fileserver::ShutdownFileServer();
    fetch::Shutdown();
}
