// The intro: the package's movie over the whole screen, and what its calls
// and commands do.

#include <gtest/gtest.h>

#include "app/launcher_app.h"
#include "game/flash_dialog.h"
#include "game/shockwave_flash.h"
#include "platform/flash/flash_player.h"
#include "support/headless.h"
#include "support/launcher_package.h"

using namespace platform;
using namespace testing_support;
using game::CFlashDialog;

namespace {

// TestApp counts how often the launcher window would be shown and returns IDOK without showing
// anything.
class TestApp : public app::LauncherApp {
public:
    int launcherShown = 0;
    int ShowLauncherWindow() override {
        ++launcherShown;
        return IDOK;
    }
};

// The fixture builds a package with three links, a title and, optionally, the movie. It opens the
// package, loads its settings, creates the dialog without a modal loop and pumps until idle.
struct Intro {
    TempDir dir;
    HeadlessDesktop headless;
    TestApp app;
    std::unique_ptr<Scoped<CFlashDialog>> dlg;
    explicit Intro(bool withMovie = true) {
        SwfBuildOptions o;
        o.width = 1280;
        o.height = 800;
        o.background = RGB(255, 255, 255);
        // The movie draws a 200x100 panel at (100, 100) on a white 1280x800 stage. A click on that
        // panel makes it call !2.
        o.script = "#!movie-script 1\non start\n  rect 100 100 200 100 204080\nend\n"
                   "on click 100 100 200 100\n  call !2\nend\n";
        std::vector<uint8_t> movie = BuildSwf(o);
        std::vector<std::pair<std::string, std::string>> extra;
        // Without the movie file, opening the dialog shows a message box instead of playing.
        if (withMovie)
            extra.push_back({"config/launcher.swf", std::string(movie.begin(), movie.end())});
        EXPECT_TRUE(WriteLauncher(dir.File("launcher"), LAUNCHER_BIN_DIR "/launcher",
                                  "[global]\nlinkCount=3\ntitle=Intro\n[link1]\nurl=http://one/\n"
                                  "[link2]\nurl=http://two/\n[link3]\nurl=http://three/\n",
                                  extra));
        EXPECT_TRUE(app.config.OpenPackageFile(dir.File("launcher")));
        EXPECT_TRUE(app.config.LoadSettingsFile("config/cg.txt") && app.config.LoadSettings());
        // The dialog is created only after the settings are loaded.
        dlg = std::make_unique<Scoped<CFlashDialog>>(app);
        EXPECT_TRUE(dlg->CreateModeless());
        headless.desktop().PumpUntilIdle();
    }
    ~Intro() { dlg.reset(); }
};

// Call builds an invoke request with the given name and no arguments, widened byte by byte.
std::wstring Call(const std::string& name) {
    std::string xml = BuildInvokeXml(name, {});
    return std::wstring(xml.begin(), xml.end());
}

} // namespace

TEST(Intro, PlaysOverTheWholeScreenWithWhiteSeeThrough) {
    Intro i;
    // The window covers the 1280x800 stage at the origin, takes its title from the settings and
    // hosts the control as id 500.
    EXPECT_EQ(i.dlg->GetWindowRect(), (RECT{0, 0, 1280, 800}));
    EXPECT_EQ(i.dlg->GetWindowText(), L"Intro");
    EXPECT_EQ(i.dlg->Flash()->GetDlgCtrlID(), 500u);
    EXPECT_TRUE(i.dlg->Flash()->IsPlaying());
    EXPECT_TRUE(i.dlg->IsColorKeyed());
    EXPECT_EQ(i.dlg->ColorKey(), RGB(255, 255, 255));
    // The panel's hex colour 204080 is RGB(32, 64, 128). The white stage is the colour key, so at
    // (50, 50) the backdrop shows through.
    EXPECT_EQ(i.headless.ScreenPixel(150, 150), RGB(32, 64, 128)); // the movie's panel
    EXPECT_EQ(i.headless.ScreenPixel(50, 50), HeadlessBackend::Options{}.background); // see-through
    // A click on the panel: the movie calls !2, the second link opens.
    i.headless.desktop().Click(POINT{150, 150});
    i.headless.desktop().PumpUntilIdle();
    EXPECT_EQ(i.headless.backend().shellOpens, std::vector<std::wstring>{L"http://two/"});
    // Escape and Enter do not end it.
    i.headless.desktop().Key(VK_ESCAPE, true);
    i.headless.desktop().Key(VK_RETURN, true);
    EXPECT_FALSE(i.dlg->IsEnded());
}

TEST(Intro, CallsAndCommandsOfTheMovie) {
    struct Case {
        const char* name;
        std::function<void(CFlashDialog&)> act;
        std::vector<std::wstring> opened;
        int result; // 0: still running
        int launcher;
    };
    // "!n" opens link n: with three links, !0 and !4 open nothing. "quit" ends the intro with
    // IDOK, and "Quit" is ignored because names are case-sensitive. The quit command ends it with
    // IDCANCEL. "end" ends it with IDOK, shows the launcher once and stops the movie.
    const std::vector<Case> cases = {
        {"!2", [](CFlashDialog& d) { d.OnCall(Call("!2")); }, {L"http://two/"}, 0, 0},
        {"!0", [](CFlashDialog& d) { d.OnCall(Call("!0")); }, {}, 0, 0},
        {"!4", [](CFlashDialog& d) { d.OnCall(Call("!4")); }, {}, 0, 0},
        {"!", [](CFlashDialog& d) { d.OnCall(Call("!")); }, {}, 0, 0},
        {"quit call", [](CFlashDialog& d) { d.OnCall(Call("quit")); }, {}, IDOK, 0},
        {"Quit", [](CFlashDialog& d) { d.OnCall(Call("Quit")); }, {}, 0, 0},
        {"quit command",
         [](CFlashDialog& d) { d.OnCommandFromMovie(L"quit", L""); },
         {},
         IDCANCEL,
         0},
        {"start command", [](CFlashDialog& d) { d.OnCommandFromMovie(L"start", L""); }, {}, 0, 0},
        {"end", [](CFlashDialog& d) { d.OnCall(Call("end")); }, {}, IDOK, 1},
        {"65 characters",
         [](CFlashDialog& d) { d.OnCall(Call("quit" + std::string(61, 'x') + "y")); },
         {},
         0,
         0},
        {"cut to 65",
         [](CFlashDialog& d) { d.OnCall(Call("!2" + std::string(63, ' ') + "z")); },
         {L"http://two/"},
         0,
         0},
        {"minimal", [](CFlashDialog& d) { d.OnCall(Call("minimal")); }, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh intro per case keeps shell opens, the end state and the launcher count separate.
        Intro i;
        c.act(*i.dlg);
        EXPECT_EQ(i.headless.backend().shellOpens, c.opened);
        EXPECT_EQ(i.dlg->IsEnded(), c.result != 0);
        EXPECT_EQ(i.app.launcherShown, c.launcher);
        if (std::string(c.name) == "minimal") {
            EXPECT_TRUE(i.dlg->IsIconic());
        }
        if (std::string(c.name) == "end") {
            EXPECT_FALSE(i.dlg->Flash()->IsPlaying());
        }
    }
}

TEST(Intro, AMissingMovieLeavesItBlankButRunning) {
    Intro i(false);
    // The missing movie produces exactly one message box, and the window stays open and unended.
    ASSERT_EQ(i.headless.backend().messageBoxes.size(), 1u);
    EXPECT_EQ(i.headless.backend().messageBoxes[0].text, L"读取图片失败");
    EXPECT_FALSE(i.dlg->IsEnded());
    EXPECT_TRUE(i.dlg->IsWindow());
}
