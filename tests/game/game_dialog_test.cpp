// The game window on the headless desktop (a 1280 x 800 screen with a
// 1280 x 760 work area): its frame and layout, hit test and sizing, modes,
// the bridge's commands raised by a real movie, and its services.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "app/launcher_app.h"
#include "game/game_dialog.h"
#include "game/movie_cipher.h"
#include "game/shockwave_flash.h"
#include "platform/web_cache.h"
#include "support/headless.h"
#include "support/launcher_package.h"
#include "ui/skin_button.h"
#include "zolib/text_convert.h"

using namespace platform;
using namespace testing_support;
using game::CGameDialog;

namespace {

// One flat colour per frame piece, button face and movie background, so a single screen pixel read
// back in the tests shows which piece was drawn there.
const COLORREF kTopLeft = RGB(200, 0, 0), kBand = RGB(0, 200, 0), kTopRight = RGB(0, 0, 200),
               kLeft = RGB(200, 200, 0), kRight = RGB(0, 200, 200), kBottomLeft = RGB(200, 0, 200),
               kBottom = RGB(100, 100, 100), kBottomRight = RGB(50, 50, 150),
               kWideFace = RGB(250, 250, 250), kFace = RGB(180, 180, 250), kStage = RGB(10, 20, 30);

// The sprite sheet: eight frame pieces of different sizes (corners 30 and
// 50 wide, a band 40 high, edges 8 wide, a bottom 6 high) and two button
// strips, each piece one colour.
std::string Sheet() {
    // The sheet starts as one uniform value, so any area outside the filled pieces never matches a
    // probe colour.
    Bitmap sheet(200, 200, 0xFF000000u);
    auto fill = [&](int x, int y, int w, int h, COLORREF c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                sheet.SetPixel(i, j, ArgbFromColor(c));
    };
    // Each rectangle filled here is the same rectangle as the gamePic record of the same order in
    // Settings; for example, the top-left corner is gamePic1 at 0,0, 30 x 40.
    fill(0, 0, 30, 40, kTopLeft);
    fill(30, 0, 10, 40, kBand);
    fill(40, 0, 50, 40, kTopRight);
    fill(0, 50, 8, 10, kLeft);
    fill(10, 50, 8, 10, kRight);
    fill(20, 50, 12, 6, kBottomLeft);
    fill(40, 50, 10, 6, kBottom);
    fill(60, 50, 14, 6, kBottomRight);
    // Each button strip has three faces stacked 22 pixels apart. Only the first face, at y 100,
    // has the distinctive colour, and only that face lies inside gamePic9 (28 x 20) and gamePic10
    // (20 x 20).
    for (int face = 0; face < 3; ++face) {
        fill(0, 100 + face * 22, 28, 20, face ? RGB(90, 90, 90) : kWideFace);
        fill(40, 100 + face * 22, 20, 20, face ? RGB(90, 90, 90) : kFace);
    }
    return sheet.EncodePng();
}

// The extra text is appended after the edgeImage keys and before [link1], so any keys it carries,
// such as ipEchoUrl or an empty initname, fall in the [global] section.
std::string Settings(const std::string& extra) {
    std::string s = "[global]\nlinkCount=1\nversion=2.5\ntitle=Game\ntitlex=200\ntitley=12\n"
                    "titleColor=65535\nlogx=2\nlogy=2\nminGameWidth=1000\nminGameHeight=600\n"
                    "closeMsg=Leave?\ninitname=Demo\nnotityTitle=Demo tip\nnotifyCloseTitle=Quit\n"
                    "clearFlashTitle=Clear\nclearFlashMsg=Clear the cache?\nfrom=site-7\n"
                    "aesKey=0123456789abcdef\npicCount=10\ngameButtonCount=10\nmenuCount=5\n";
    // edgeImage1 to edgeImage8 name pictures 1 to 8, which are the eight frame pieces of the
    // sheet.
    for (int i = 1; i <= 8; ++i)
        s += "edgeImage" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    s += extra + "[link1]\ntype=4\n";
    const char* pics[] = {"0 0 30 40",  "30 0 10 40", "40 0 50 40", "0 50 8 10",   "10 50 8 10",
                          "20 50 12 6", "40 50 10 6", "60 50 14 6", "0 100 28 20", "40 100 20 20"};
    // Each entry is parsed as x, y, width and height and written out as its own gamePic section.
    for (int i = 0; i < 10; ++i) {
        int x, y, w, h;
        std::sscanf(pics[i], "%d %d %d %d", &x, &y, &w, &h);
        s += "[gamePic" + std::to_string(i + 1) + "]\nx=" + std::to_string(x) +
             "\ny=" + std::to_string(y) + "\nwidth=" + std::to_string(w) +
             "\nheight=" + std::to_string(h) + "\ninterval=2\n";
    }
    // Each entry is x, type and image. Types 6 (maximise) and 10 (restore) share x -60. The close
    // button, type 5 at x -28, uses the 28-wide image 9, so when maximised it covers 1252 to 1279.
    // The last record names image 77, which is beyond picCount 10.
    const char* buttons[] = {"-28 5 9",    "-60 6 10",   "-60 10 10", "-84 7 10",  "-108 11 10",
                             "-132 12 10", "-156 13 10", "-180 8 10", "-204 1 10", "-250 1 77"};
    for (int i = 0; i < 10; ++i) {
        int x, type, image;
        std::sscanf(buttons[i], "%d %d %d", &x, &type, &image);
        s += "[gamebutton" + std::to_string(i + 1) + "]\nx=" + std::to_string(x) +
             "\ny=5\ntype=" + std::to_string(type) + "\nimage=" + std::to_string(image) + "\n";
        // The pay link is written with ';', and the tests expect to read it back with '&' in its
        // place.
        if (type == 12)
            s += "url=http://pay.example/a;b\n";
        if (type == 1)
            s += "url=http://link.example/\n";
    }
    // Menu types run from 1 to 5 in this order. The "Version-" title is later shown with the
    // version appended.
    const char* menus[] = {"Log in again", "Clear the cache", "Full screen", "Version-",
                           "Start at logon"};
    for (int i = 0; i < 5; ++i)
        s += "[menu" + std::to_string(i + 1) + "]\ntitle=" + menus[i] +
             "\ntype=" + std::to_string(i + 1) + "\n";
    return s;
}

// A movie that relays calls to its container and logs what the container says.
const char kScript[] = "#!movie-script 1\n"
                       "on call _InitGameParams\n  log \"init $flashvars.a $flashvars.b\"\nend\n"
                       "on call Relay\n  call JsCallClient $1 $2 $3\nend\n"
                       "on call ClientCallJs\n  log \"$1|$2|$3|$4\"\nend\n";

// Builds a launcher package from Settings and Sheet, loads its configuration, and writes an
// enciphered movie into the cache folder. It then creates the game dialog modeless and pumps until
// idle, so each test starts with the window fully laid out.
struct GameWindow {
    TempDir dir;
    std::unique_ptr<HeadlessDesktop> headless;
    app::LauncherApp app;
    std::unique_ptr<Scoped<CGameDialog>> dlg;

    // The default work area is 40 pixels shorter than the 1280 x 800 screen. Passing a narrower
    // area exercises the clamping of the minimum size.
    explicit GameWindow(const std::string& extra = "", RECT work = RECT{0, 0, 1280, 760}) {
        HeadlessBackend::Options options;
        options.workArea = work;
        headless = std::make_unique<HeadlessDesktop>(options);
        Bitmap logo(20, 10, 0xFFFF8000u);
        EXPECT_TRUE(
            WriteLauncher(dir.File("launcher"), LAUNCHER_BIN_DIR "/launcher", Settings(extra),
                          {{"config/style.png", Sheet()}, {"config/logo.png", logo.EncodePng()}}));
        app.exePath = dir.File("launcher");
        EXPECT_TRUE(app.config.OpenPackageFile(app.exePath));
        // Both steps must succeed, and in this order, before the dialog can read any setting.
        EXPECT_TRUE(app.config.LoadSettingsFile("config/cg.txt") && app.config.LoadSettings());
        // The cache path keeps its trailing slash. The mkdir result is ignored; only the file
        // written below matters.
        app.cacheDir = zolib::string::PathToWide(dir.File("cache/"));
        ::mkdir(dir.File("cache").c_str(), 0755);
        SwfBuildOptions o;
        o.width = 1280;
        o.height = 720;
        o.background = kStage;
        o.script = kScript;
        // The movie is enciphered with the same 16-byte key as the aesKey setting, so the dialog
        // can decipher GameFrame.dat. The sealed buffer has the same size as the plain movie.
        std::vector<uint8_t> movie = BuildSwf(o), sealed(movie.size());
        game::EncipherGameMovie(movie.data(), movie.size(), "0123456789abcdef", sealed.data());
        WriteWholeFile(dir.File("cache/GameFrame.dat"), std::string(sealed.begin(), sealed.end()));
        // After percent-decoding, b is "x y", which the script's _InitGameParams handler logs as
        // "init 1 x y".
        app.flashVars = "a=1&b=x%20y";
        dlg = std::make_unique<Scoped<CGameDialog>>(app);
        EXPECT_TRUE(dlg->CreateModeless());
        Pump();
    }
    // Destroys the dialog explicitly while the app, desktop and temporary folder it was built from
    // are still alive.
    ~GameWindow() { dlg.reset(); }

    Desktop& desktop() { return headless->desktop(); }
    HeadlessBackend& backend() { return headless->backend(); }
    void Pump() { desktop().PumpUntilIdle(); }
    COLORREF Pixel(int x, int y) { return headless->ScreenPixel(x, y); }
    // The control's unknown is the headless player. Casting it gives access to the movie's log
    // lines and the ambient answers it received.
    FlashPlayer* Player() { return static_cast<FlashPlayer*>(dlg->Flash()->GetControlUnknown()); }
    // The movie calls its container with these arguments: a real FlashCall.
    void MovieCalls(const std::vector<std::string>& args) {
        // Invokes the movie's Relay handler, which passes up to three arguments on to the
        // container through JsCallClient. The dialog therefore sees a genuine call coming from the
        // movie. Pumping afterwards lets any resulting layout or timers settle.
        dlg->Flash()->CallFunction(zolib::string::Utf8ToWide(BuildInvokeXml("Relay", args)));
        Pump();
    }
    // Returns an empty string when the movie has logged nothing yet.
    std::string LastMovieLog() {
        const auto& log = Player()->LogLines();
        return log.empty() ? "" : log.back();
    }
    ui::CxSkinButton* Button(int type) { return dlg->ButtonOfType(type); }
    void ClickButton(int type) {
        RECT r = Button(type)->GetWindowRect();
        // Clicks 3 pixels inside the button's top-left corner, so the click lands on the button
        // rather than on the frame around it.
        desktop().Click(POINT{r.left + 3, r.top + 3});
        Pump();
    }
    CGameDialog& operator*() { return *dlg; }
    CGameDialog* operator->() { return dlg.get(); }
};

} // namespace

TEST(GameWindow, StartsMaximisedWithItsButtonsAndTheMovie) {
    GameWindow g;
    EXPECT_TRUE(g->IsMaximised());
    EXPECT_EQ(g->GetWindowRect(), (RECT{0, 0, 1280, 760}));
    EXPECT_EQ(g->GetWindowText(), L"Game V2.5");
    EXPECT_EQ(g->MinimumSize().cx, 1000);
    // While maximised, the maximise button (6) is hidden and the restore button (10) is shown. The
    // blinking button (13) is already blinking but stays hidden until the movie gives it a link.
    EXPECT_FALSE(g.Button(6)->IsShown());
    EXPECT_TRUE(g.Button(10)->IsShown());
    EXPECT_FALSE(g.Button(13)->IsShown());
    EXPECT_TRUE(g.Button(13)->IsBlinking());
    // The ';' from the settings comes back as '&'.
    EXPECT_EQ(g.Button(12)->GetLinkUrl(), L"http://pay.example/a&b");
    // The start-up call reached the movie, and the window answers its ambient question.
    EXPECT_EQ(g.LastMovieLog(), "init 1 x y");
    // These two values record the ambient answers the window gave the player.
    EXPECT_EQ(g.Player()->DownloadControl(), CGameDialog::kDownloadControl);
    EXPECT_TRUE(g.Player()->LocalSecurityDisabled());
    EXPECT_NE(g->GetDlgItem(CGameDialog::kLogoId), nullptr);
    EXPECT_EQ(g->GetDlgItem(180 + 1)->GetDlgCtrlID(), 181u); // the record with a bad image has none
}

// Where every piece of the frame, the buttons and the movie land, mode by mode.
TEST(GameWindow, GeometryOfTheFrameTheButtonsAndTheMovie) {
    // Maximised, the window draws only the 40-high top band with no corners or edges. The movie
    // therefore fills from y 40 to the bottom of the 760-high work area.
    GameWindow g;
    // Maximised: only the band, the widest button flush with the window's edge.
    EXPECT_EQ(g.Pixel(600, 1), kBand);
    EXPECT_EQ(g.Pixel(1, 1), kBand);
    EXPECT_EQ(g.Pixel(1279, 10), kWideFace);
    EXPECT_EQ(g->Flash()->GetWindowRect(), (RECT{0, 40, 1280, 760}));
    EXPECT_EQ(g.Pixel(0, 40), kStage);

    // The first restore centres the minimum size in the work area: (1280 - 1000) / 2 = 140 and
    // (760 - 600) / 2 = 80.
    g->Restore(); // the first restore: 1000 x 600 centred
    g.Pump();
    ASSERT_EQ(g->GetWindowRect(), (RECT{140, 80, 1140, 680}));
    // Each probe falls in a traced span. The left corner covers 140-169, the band 170-1089 and the
    // right corner 1090-1139. The band height covers 80-119, the 8-wide edges cover 140-147 and
    // 1132-1139, and the bottom covers 674-679.
    struct Probe {
        int x, y;
        COLORREF color;
    } probes[] = {
        {141, 81, kTopLeft},   {169, 81, kTopLeft},   {170, 81, kBand},
        {1089, 81, kBand},     {1090, 81, kTopRight}, {1139, 81, kTopRight},
        {141, 125, kLeft},     {1139, 125, kRight},   {141, 679, kBottomLeft},
        {155, 679, kBottom},   {1125, 679, kBottom},  {1139, 679, kBottomRight},
        {1131, 90, kWideFace}, {1132, 90, kTopRight}, {148, 120, kStage},
        {1131, 673, kStage},   {147, 120, kLeft},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(g.Pixel(p.x, p.y), p.color) << p.x << "," << p.y;
    // The movie rectangle is the window inset by the left edge (8), the band (40), the right edge
    // (8) and the bottom (6): 140+8, 80+40, 1140-8, 680-6.
    EXPECT_EQ(g->Flash()->GetWindowRect(), (RECT{148, 120, 1132, 674}));

    g->SetFullScreen(true);
    g.Pump();
    // Full screen covers the whole 1280 x 800 screen, not just the work area, and leaves no frame
    // around the movie.
    EXPECT_EQ(g->GetWindowRect(), (RECT{0, 0, 1280, 800}));
    EXPECT_EQ(g->Flash()->GetWindowRect(), (RECT{0, 0, 1280, 800}));
    EXPECT_EQ(g.Pixel(0, 0), kStage);
    EXPECT_EQ(g.Pixel(1279, 799), kStage);
    EXPECT_FALSE(g.Button(5)->IsShown());
}

TEST(GameWindow, HitTestAndSizingWithTheMinimum) {
    GameWindow g;
    // The hit-test position is packed into lParam as screen coordinates.
    auto hit = [&](int x, int y) { return g->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(x, y)); };
    EXPECT_EQ(hit(141, 81), HTCLIENT); // maximised: all client
    g->Restore();
    // In the restored frame, the corners and the left, right and bottom edges size the window. The
    // top band, including y 85, reports HTCLIENT, so dragging by the band is handled by the dialog
    // itself.
    struct Row {
        int x, y;
        LRESULT code;
    } rows[] = {{141, 81, HTTOPLEFT},       {1139, 81, HTTOPRIGHT}, {141, 679, HTBOTTOMLEFT},
                {1139, 679, HTBOTTOMRIGHT}, {141, 300, HTLEFT},     {1139, 300, HTRIGHT},
                {600, 679, HTBOTTOM},       {600, 85, HTCLIENT},    {600, 300, HTCLIENT}};
    for (const Row& r : rows)
        EXPECT_EQ(hit(r.x, r.y), r.code) << r.x << "," << r.y;
    g->SetFullScreen(true);
    EXPECT_EQ(hit(1, 1), HTCLIENT);
    g->SetFullScreen(false);

    // Sizing by the left edge: never narrower than the minimum.
    Desktop& d = g.desktop();
    // The press lands on the left edge. The 559-pixel drag moves the left edge from 140 to 699,
    // but the width stays at the 1000 minimum rather than shrinking to 1140 - 699 = 441.
    d.MouseButton(true, true, POINT{141, 300});
    g.Pump();
    d.MouseMove(POINT{700, 300});
    d.MouseButton(true, false, POINT{700, 300});
    g.Pump();
    EXPECT_EQ(g->GetWindowRect().Width(), 1000);
    EXPECT_EQ(g->GetWindowRect().left, 699);
}

TEST(GameWindow, TheMinimumIsNeverWiderThanTheWorkArea) {
    GameWindow narrow("", RECT{0, 0, 900, 760});
    // minGameWidth is 1000, but the minimum is clamped to the 900-wide work area.
    EXPECT_EQ(narrow->MinimumSize().cx, 900);
}

TEST(GameWindow, ModesMaximiseRestoreFullScreenAndTheTopBand) {
    GameWindow g;
    Desktop& d = g.desktop();
    // Clicking restore here centres the window just as a first Restore call does.
    g.ClickButton(10); // restore
    EXPECT_FALSE(g->IsMaximised());
    EXPECT_EQ(g->GetWindowRect(), (RECT{140, 80, 1140, 680}));
    EXPECT_TRUE(g.Button(6)->IsShown());
    EXPECT_FALSE(g.Button(10)->IsShown());

    // Dragged by the top band.
    d.MouseButton(true, true, POINT{600, 90});
    d.MouseMove(POINT{650, 110});
    d.MouseButton(true, false, POINT{650, 110});
    g.Pump();
    EXPECT_EQ(g->GetWindowRect(), (RECT{190, 100, 1190, 700}));

    // Restoring after maximising returns the window to its dragged position; only the first
    // restore centres it.
    g.ClickButton(6); // maximise, then back to where it was
    EXPECT_EQ(g->GetWindowRect(), (RECT{0, 0, 1280, 760}));
    g.ClickButton(10);
    EXPECT_EQ(g->GetWindowRect(), (RECT{190, 100, 1190, 700}));

    // F8 switches full screen before the movie turned key forwarding on; on
    // the way back every button shows, the blinking one too, before the
    // mode hides the maximise or restore button again.
    EXPECT_TRUE(d.Key(VK_F8, true));
    EXPECT_TRUE(g->IsFullScreen());
    EXPECT_EQ(g->GetWindowRect(), (RECT{0, 0, 1280, 800}));
    d.Key(VK_F8, true);
    EXPECT_FALSE(g->IsFullScreen());
    EXPECT_EQ(g->GetWindowRect(), (RECT{190, 100, 1190, 700}));
    EXPECT_TRUE(g.Button(13)->IsShown());
    EXPECT_TRUE(g.Button(6)->IsShown());
    EXPECT_FALSE(g.Button(10)->IsShown());

    // A double click in the top band maximises and restores; in full screen nothing.
    d.DoubleClick(POINT{600, 110});
    g.Pump();
    EXPECT_TRUE(g->IsMaximised());
    d.DoubleClick(POINT{600, 10});
    g.Pump();
    EXPECT_FALSE(g->IsMaximised());
    g->SetFullScreen(true);
    d.DoubleClick(POINT{600, 10});
    g.Pump();
    EXPECT_TRUE(g->IsFullScreen());
    EXPECT_FALSE(g->IsMaximised());

    // Enter and Escape never close the window.
    d.Key(VK_RETURN, true);
    d.Key(VK_ESCAPE, true);
    g.Pump();
    EXPECT_FALSE(g->IsEnded());
    // No message box was raised, so no closing question was asked.
    EXPECT_TRUE(g.backend().messageBoxes.empty());
}

TEST(GameWindow, TheMoviesCommandsThroughTheBridge) {
    GameWindow g;
    // With code 6, the second argument is appended to the title after '-'.
    g.MovieCalls({"6", "S1"});
    EXPECT_EQ(g->DrawnTitle(), L"Game-S1");
    // Code 4 replaces the pay button's link, again with ';' turned into '&'.
    g.MovieCalls({"4", "http://new.example/x;y"});
    EXPECT_EQ(g.Button(12)->GetLinkUrl(), L"http://new.example/x&y");
    // Code 8 gives the blinking button its link and shows it.
    g.MovieCalls({"8", "http://blink.example/"});
    EXPECT_TRUE(g.Button(13)->IsShown());
    EXPECT_EQ(g.Button(13)->GetLinkUrl(), L"http://blink.example/");

    // Code 9 flashes the taskbar entry only after the minimise button.
    g.MovieCalls({"9"});
    EXPECT_FALSE(g.desktop().HasTimer(g.dlg.get(), CGameDialog::kFlashTaskbarTimer));
    g.ClickButton(7);
    EXPECT_TRUE(g->IsIconic());
    g.MovieCalls({"9"});
    // Advancing 2500 ms leaves two flash calls recorded, the last one turning flashing on.
    g.desktop().AdvanceTime(2500);
    auto& flashes = g.backend().flashes;
    ASSERT_EQ(flashes.size(), 2u);
    EXPECT_EQ(flashes.back().second, TRUE);
    g.desktop().SystemIconify(g->Handle(), false); // restored from the taskbar
    g.Pump();
    EXPECT_FALSE(g->IsIconic());
    EXPECT_FALSE(g->IsMinimisedByButton());
    // Restoring from the taskbar clears the minimised-by-button state and records a FALSE flash.
    // The count stays at 3 after 3000 ms more, so no timer flashes afterwards.
    EXPECT_EQ(flashes.back().second, FALSE);
    g.desktop().AdvanceTime(3000);
    EXPECT_EQ(flashes.size(), 3u);

    // Code 10 with argument 5 enters full screen, and with argument 4 leaves it.
    g.MovieCalls({"10", "5"});
    EXPECT_TRUE(g->IsFullScreen());
    g.MovieCalls({"10", "4"});
    EXPECT_FALSE(g->IsFullScreen());

    // The right button never reaches the movie as a mouse message.
    g.desktop().MouseButton(false, true, POINT{100, 200});
    g.Pump();
    EXPECT_EQ(g.LastMovieLog(), "2|100|200|");
    g.desktop().MouseButton(false, false, POINT{100, 200});
    g.Pump();
    EXPECT_EQ(g.LastMovieLog(), "3|100|200|");

    // Function keys go to the movie once it asks, at most every 200 ms.
    g.desktop().Key(VK_F2, true);
    EXPECT_EQ(g.LastMovieLog(), "3|100|200|");
    // Code 3 turns forwarding on. After that, F2 arrives as code 6 with argument 1 and F3 as code
    // 6 with argument 2.
    g.MovieCalls({"3"});
    EXPECT_TRUE(g.desktop().Key(VK_F2, true));
    EXPECT_EQ(g.LastMovieLog(), "6|1||");
    g.desktop().Key(VK_F3, true); // within 200 ms: not forwarded
    EXPECT_EQ(g.LastMovieLog(), "6|1||");
    // 250 ms is past the 200 ms limit, so F3 is forwarded this time.
    g.desktop().AdvanceTime(250);
    EXPECT_TRUE(g.desktop().Key(VK_F3, true));
    EXPECT_EQ(g.LastMovieLog(), "6|2||");

    // Code 10 with argument 3 ends the game without starting a new launcher process.
    g.MovieCalls({"10", "3"});
    EXPECT_TRUE(g->IsEnded());
    EXPECT_TRUE(g.backend().processes.empty());
}

TEST(GameWindow, ClientInformationWithTheEchoedAddress) {
    TestHttpServer echo;
    Gate silent;
    echo.Get("/ip", [](const HttpRequest&, HttpResponse& res) {
        res.SetContent("your address\nis [10.1.2.3] today\n", "text/plain");
    });
    echo.Get("/silent", [&](const HttpRequest&, HttpResponse& res) {
        // This handler holds its reply for up to 10 seconds, longer than the window's 3-second
        // bound, so the window falls back to 127.0.0.1.
        silent.Wait(10000);
        res.SetContent("[10.9.9.9]", "text/plain");
    });
    echo.Start();
    std::string mac = game::NetworkAddressText();
    // The network address text is 17 characters long.
    ASSERT_EQ(mac.size(), 17u);
    struct Case {
        std::string setting, ip;
    } cases[] = {
        {"", "127.0.0.1"},
        {"ipEchoUrl=" + echo.Url("/ip") + "\n", "10.1.2.3"},
        {"ipEchoUrl=" + echo.Url("/silent") + "\n", "127.0.0.1"}, // after the 3 s bound
        {"ipEchoUrl=http://127.0.0.1:1/\n", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        GameWindow g(c.setting);
        g.MovieCalls({"7"});
        // Code 7 answers with code 5, the network address, the IP address and the "from" setting.
        EXPECT_EQ(g.LastMovieLog(), "5|" + mac + "|" + c.ip + "|site-7") << c.setting;
    }
    // Releases the held handler only after every window is gone.
    silent.Open();
    // For this text, where the first brackets appear in reverse order, the result is empty even
    // though a later line holds an address in order.
    EXPECT_EQ(game::ParseEchoedAddress("a\nb ] [\nx[1.2.3.4]y\n"), "");
    EXPECT_EQ(game::ParseEchoedAddress("none here"), "");
}

TEST(GameWindow, ClosingAsksAndRelaunches) {
    {
        GameWindow g;
        // With no answer queued, the box returns Cancel and the window stays open.
        g.ClickButton(5); // nobody answers: Cancel
        EXPECT_FALSE(g->IsEnded());
        ASSERT_EQ(g.backend().messageBoxes.size(), 1u);
        const auto& box = g.backend().messageBoxes[0];
        EXPECT_EQ(box.text, L"Leave?");
        EXPECT_EQ(box.caption, L"Demo");
        // The question uses closeMsg as its text and initname as its caption.
        EXPECT_EQ(box.style, MB_OKCANCEL | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_TASKMODAL);
        g.backend().AnswerMessageBox(IDOK);
        g.ClickButton(5);
        EXPECT_TRUE(g->IsEnded());
        EXPECT_FALSE(g->Flash()->IsPlaying());
        ASSERT_EQ(g.backend().processes.size(), 1u);
        // Ending after OK stops the movie and relaunches the package's executable with no
        // arguments.
        EXPECT_EQ(g.backend().processes[0].argv, std::vector<std::string>{g.app.exePath});
    }
    GameWindow g("initname=\n");
    // With initname empty, code 2 ends the game and relaunches it without asking.
    g.MovieCalls({"2"}); // without a question
    EXPECT_TRUE(g->IsEnded());
    EXPECT_EQ(g.backend().processes.size(), 1u);
    g.backend().AnswerMessageBox(IDCANCEL);
    g->SendMessage(WM_COMMAND, IDCANCEL);
    // With initname empty, the box's caption comes out as "launcher", matching the package's file
    // name.
    EXPECT_EQ(g.backend().messageBoxes.back().caption, L"launcher");
}

TEST(GameWindow, TrayBossKeyAndTheTrayMenu) {
    GameWindow g;
    // Hiding to the tray adds one icon whose tip comes from the notityTitle setting.
    g.ClickButton(8); // hide to the tray
    EXPECT_TRUE(g->IsHiddenToTray());
    EXPECT_FALSE(g->IsShown());
    ASSERT_EQ(g.desktop().TrayIcons().size(), 1u);
    EXPECT_EQ(g.desktop().TrayIcons()[0].tip, L"Demo tip");
    EXPECT_TRUE(g.desktop().TrayIcons()[0].icon);
    auto tray = [&](UINT message) {
        // Tray messages carry id 128. The message sent with id 129 below changes nothing yet still
        // returns 1.
        g.backend().ClickTray(128, message);
        g.Pump();
    };
    // A left click toggles visibility: up shows the window, and the double click hides it again.
    tray(WM_LBUTTONUP);
    EXPECT_TRUE(g->IsShown());
    tray(WM_LBUTTONDBLCLK);
    EXPECT_FALSE(g->IsShown());
    tray(WM_LBUTTONUP);
    EXPECT_TRUE(g->IsShown());
    EXPECT_EQ(g->SendMessage(CGameDialog::kTrayMessage, 129, WM_LBUTTONUP), 1);

    // The boss key, whatever else the keyboard believes.
    g.desktop().Key(VK_CONTROL, true);
    // The hotkey is pressed with modifiers 0 while the desktop holds Control down. The first press
    // hides the window to the tray, and a second press brings it back.
    EXPECT_TRUE(g.backend().PressHotKey(0, VK_HOME));
    g.Pump();
    EXPECT_TRUE(g->IsHiddenToTray());
    EXPECT_EQ(g.desktop().TrayIcons().size(), 1u); // added again: nothing changes
    g.backend().PressHotKey(0, VK_HOME);
    g.Pump();
    EXPECT_FALSE(g->IsHiddenToTray());
    EXPECT_TRUE(g->IsShown());

    // The tray menu's one item closes the game after its question.
    g.backend().ChooseMenuItem(IDCANCEL);
    g.backend().AnswerMessageBox(IDOK);
    tray(WM_RBUTTONUP);
    ASSERT_EQ(g.backend().menus.size(), 1u);
    EXPECT_EQ(g.backend().menus[0].items[0].text, L"Quit");
    EXPECT_TRUE(g->IsEnded());
    EXPECT_EQ(g.backend().processes.size(), 1u);
}

TEST(GameWindow, SettingsMenuAutoStartAndCacheClearing) {
    TempDir home;
    // Points the autostart entry and the user cache folder at the temporary home, so the test
    // touches no real user files.
    setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", home.File("cache").c_str(), 1);
    WebCache::Get().SetFolder(home.File("web"));
    GameWindow g;
    EXPECT_FALSE(g->IsAutoStartOn());
    // Queues an optional message-box answer and a menu choice, then clicks the settings button
    // (type 11), which opens the menu.
    auto menu = [&](UINT choice, int answer = 0) {
        if (answer)
            g.backend().AnswerMessageBox(answer);
        g.backend().ChooseMenuItem(choice);
        g.ClickButton(11);
    };
    menu(2039); // start at logon: on
    // The menu opens at the button's left edge, one pixel below its bottom.
    const auto& shown = g.backend().menus.back();
    RECT button = g.Button(11)->GetWindowRect();
    EXPECT_EQ(shown.x, button.left);
    EXPECT_EQ(shown.y, button.bottom + 1);
    ASSERT_EQ(shown.items.size(), 5u);
    EXPECT_EQ(shown.items[3].text, L"Version-2.5");
    EXPECT_EQ(shown.items[4].id, 2039u);
    // Item 4 is the start-at-logon entry. It is shown unchecked before this first toggle turns
    // autostart on.
    EXPECT_FALSE(shown.items[4].flags & MF_CHECKED);
    EXPECT_TRUE(g->IsAutoStartOn());
    std::string entry = ReadWholeFile(home.File("config/autostart/Demo.desktop"));
    // The entry runs the executable by its quoted path with /autorun and is named after initname.
    // config.ini records the state as AutoBoot.
    EXPECT_NE(entry.find("Exec=\"" + g.app.exePath + "\" /autorun\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Name=Demo\n"), std::string::npos);
    EXPECT_NE(ReadWholeFile(g.dir.File("config.ini")).find("AutoBoot = 1"), std::string::npos);
    menu(2039); // off again, shown checked before
    EXPECT_TRUE(g.backend().menus.back().items[4].flags & MF_CHECKED);
    EXPECT_FALSE(g->IsAutoStartOn());
    EXPECT_FALSE(PathExists(home.File("config/autostart/Demo.desktop")));
    EXPECT_NE(ReadWholeFile(g.dir.File("config.ini")).find("AutoBoot = 0"), std::string::npos);
    // The desktop itself as start directory: the marker lives in the cache folder.
    EXPECT_EQ(g->AutoStartFiles().MarkerBase(GetDesktopFolder()), GetUserCacheFolder());

    // Cache clearing: asked first; every entry goes.
    WebCache& cache = WebCache::Get();
    cache.Store("http://a.example/x.png", "x");
    cache.Store("http://b.example/", "page");
    // Cancelling the question leaves every entry in the cache.
    menu(2036, IDCANCEL);
    std::string bytes;
    EXPECT_TRUE(cache.Lookup("http://a.example/x.png", &bytes));
    menu(2036, IDOK);
    EXPECT_FALSE(cache.Lookup("http://a.example/x.png", &bytes));
    EXPECT_FALSE(cache.Lookup("http://b.example/", &bytes));
    // The question's caption comes from the clearFlashTitle setting.
    EXPECT_EQ(g.backend().messageBoxes.back().caption, L"Clear");
    menu(2036, IDOK); // an empty cache: nothing after the question
    // Once the cache is empty, clearing it again reports 0.
    EXPECT_EQ(game::ClearBrowserCache(), 0);

    // Menu item 2037 switches to full screen.
    menu(2037);
    EXPECT_TRUE(g->IsFullScreen());
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
}
