// The launcher window on the headless desktop: links and web areas from the
// settings, the game entry from the first page's navigation, keys, tray and
// closing.

#include <gtest/gtest.h>

#include "app/launcher_app.h"
#include "platform/desktop.h"
#include "support/headless.h"
#include "support/launcher_package.h"
#include "ui/launcher_dlg.h"
#include "ui/skin_button.h"
#include "ui/web_browser.h"

using namespace platform;
using namespace testing_support;
using ui::CLauncherStandardDlg;
using ui::CLauncherTranslucentDlg;

namespace {

// The application, with the game entry recorded instead of run.
class TestApp : public app::LauncherApp {
public:
    std::vector<std::string> entered;
    int EnterGame() override {
        entered.push_back(gameUrl);
        return IDOK;
    }
};

struct Launcher {
    TempDir dir;
    HeadlessDesktop headless;
    TestApp app;
    std::unique_ptr<Scoped<CLauncherTranslucentDlg>> dlg;

    // links: "type url" per link.
    explicit Launcher(const std::vector<std::string>& links,
                      const std::string& extra = "gameheader=http://h/enter?\n",
                      bool create = true) {
        std::string settings = "[global]\nlinkCount=" + std::to_string(links.size()) +
                               "\nversion=1.0\ntitle=Game\ncloseMsg=Leave?\ninitname=Demo\n"
                               "notityTitle=Tip\nnotifyCloseTitle=Exit\nlogintexts=Loading\n"
                               "loginTextX=10\nloginTextY=10\n" +
                               extra;
        std::vector<std::pair<std::string, std::string>> images;
        for (size_t i = 0; i < links.size(); ++i) {
            int n = static_cast<int>(i + 1);
            int type = std::atoi(links[i].c_str());
            std::string url = links[i].size() > 2 ? links[i].substr(2) : "";
            settings += "[link" + std::to_string(n) + "]\ntype=" + std::to_string(type) +
                        "\nx=" + std::to_string(10 + 30 * n) + "\ny=200\n" +
                        (type == 4 ? "x=20\ny=40\nwidth=200\nheight=100\n" : "") +
                        (url.empty() ? "" : "url=" + url + "\n");
            images.push_back({"config/" + std::to_string(n) + "_n.png",
                              Bitmap(20, 20, ArgbFromColor(RGB(40 * n, 0, 0))).EncodePng()});
            images.push_back({"config/" + std::to_string(n) + "_d.png",
                              Bitmap(20, 20, 0xFF000080u).EncodePng()});
        }
        images.push_back({"config/main1.png", Bitmap(300, 260, 0xFF203040u).EncodePng()});
        EXPECT_TRUE(
            WriteLauncher(dir.File("launcher"), LAUNCHER_BIN_DIR "/launcher", settings, images));
        app.exePath = dir.File("launcher");
        EXPECT_TRUE(app.config.OpenPackageFile(app.exePath));
        EXPECT_TRUE(app.config.LoadSettingsFile("config/cg.txt") && app.config.LoadSettings());
        app.mainImage = app.config.LoadPackageBitmap("config/main1.png");
        if (create)
            Create();
    }
    ~Launcher() { dlg.reset(); }
    void Create() {
        dlg = std::make_unique<Scoped<CLauncherTranslucentDlg>>(app);
        EXPECT_TRUE(dlg->CreateModeless());
        Pump();
    }
    void Pump() { headless.desktop().PumpUntilIdle(); }
    CLauncherStandardDlg* Companion() { return dlg->LauncherCompanion(); }
};

} // namespace

// Three link buttons, a web area and a close button: images are numbered
// over all links (1, 2, 3 and 5), button ids go by type (201, 201, 201,
// 203), the web area is 150.
TEST(LauncherWindow, LinksButtonsAndWebAreasFromTheSettings) {
    Launcher l({"1 http://a.example/", "1", "1", "4 about:blank", "3"});
    CLauncherStandardDlg* c = l.Companion();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->LinkButtons().size(), 4u);
    std::vector<UINT> ids;
    for (const auto& b : c->LinkButtons())
        ids.push_back(b->GetDlgCtrlID());
    EXPECT_EQ(ids, (std::vector<UINT>{201, 201, 201, 203}));
    RECT last = c->LinkButtons()[3]->GetWindowRect();
    EXPECT_EQ(l.headless.ScreenPixel(last.left + 5, last.top + 5), RGB(200, 0, 0)); // image 5
    ASSERT_EQ(c->WebAreas().size(), 1u);
    EXPECT_EQ(c->WebAreas()[0]->GetDlgCtrlID(), 150u);
    EXPECT_EQ(l.dlg->GetWindowText(), L"Game V1.0");
    EXPECT_EQ(c->GetWindowText(), L"Game V1.0");
    // The page completed: the web area shows.
    EXPECT_TRUE(c->Loaded());
    EXPECT_TRUE(c->WebAreas()[0]->IsShown());
    // A close link without a url carries the default "_blank" to the shell.
    l.headless.desktop().Click(POINT{last.left + 5, last.top + 5});
    l.Pump();
    ASSERT_FALSE(l.headless.backend().shellOpens.empty());
    EXPECT_EQ(l.headless.backend().shellOpens.back(), L"_blank");
}

TEST(LauncherWindow, GameEntryFromTheFirstWebArea) {
    struct Case {
        const char* name;
        std::wstring url;
        UINT control;
        std::vector<std::string> entered;
    };
    const std::vector<Case> cases = {
        {"header as prefix", L"http://h/enter?http://g/start?x=1", 150, {"http://g/start?x=1"}},
        {"header inside", L"http://x/?http://h/enter?a", 150, {"http://x/?http://h/enter?a"}},
        {"no header", L"http://x/other", 150, {}},
        {"second web area", L"http://h/enter?a", 151, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l({"4 about:blank", "4 about:blank"}, "gameheader=http://h/enter?\n");
        l.Companion()->OnControlEvent(c.control, kDispidBeforeNavigate2, {c.url});
        EXPECT_EQ(l.app.entered, c.entered);
        EXPECT_EQ(l.dlg->IsEnded(), !c.entered.empty());
    }
    // An empty header matches the first navigation, to about:blank, at once.
    Launcher empty({"4 http://127.0.0.1:1/"}, "gameheader=\n");
    EXPECT_EQ(empty.app.entered, std::vector<std::string>{"about:blank"});
}

TEST(LauncherWindow, KeysTrayAndClosing) {
    Launcher l({"4 about:blank", "3"});
    Desktop& d = l.headless.desktop();
    CLauncherStandardDlg* c = l.Companion();
    c->WebAreas()[0]->SetFocus();
    size_t before = l.headless.backend().messageBoxes.size();
    EXPECT_TRUE(d.Key(VK_F5, true));      // reloads the pages
    EXPECT_FALSE(d.Key(VK_RETURN, true)); // goes on to the page
    EXPECT_FALSE(d.Key(VK_ESCAPE, true));
    EXPECT_FALSE(l.dlg->IsEnded());
    EXPECT_EQ(c->SendMessage(CLauncherStandardDlg::kTrayMessage, 129, WM_LBUTTONUP), 1);

    // Closing by the close button asks; Cancel keeps the launcher.
    c->SendMessage(WM_COMMAND, 203);
    EXPECT_EQ(l.headless.backend().messageBoxes.size(), before + 1);
    EXPECT_EQ(l.headless.backend().messageBoxes.back().caption, L"Demo");
    EXPECT_FALSE(l.dlg->IsEnded());
    // The system's close asks nothing.
    l.dlg->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
    l.Pump();
    EXPECT_EQ(l.headless.backend().messageBoxes.size(), before + 1);
    EXPECT_TRUE(l.dlg->IsEnded() || !l.dlg->IsWindow());
}

// A hidden start shows a tray icon only; its click brings the launcher up.
TEST(LauncherWindow, HiddenStartLivesInTheTray) {
    Launcher l({"4 about:blank"}, "gameheader=http://h/enter?\n", false);
    l.app.SetStartHidden(true);
    l.Create();
    EXPECT_FALSE(l.dlg->IsShown());
    EXPECT_FALSE(l.Companion()->IsShown());
    ASSERT_EQ(l.headless.desktop().TrayIcons().size(), 1u);
    EXPECT_EQ(l.headless.desktop().TrayIcons()[0].tip, L"Tip");
    l.headless.backend().ClickTray(128, WM_LBUTTONUP);
    l.Pump();
    EXPECT_FALSE(l.app.IsStartHidden());
    EXPECT_TRUE(l.dlg->IsShown());
    EXPECT_TRUE(l.Companion()->IsShown());
    EXPECT_TRUE(l.headless.desktop().TrayIcons().empty());
    // The tray menu's one item closes the launcher.
    l.app.SetStartHidden(true);
    l.Companion()->ShowWindow(SW_HIDE);
    l.Companion()->ShowWindow(SW_SHOW); // turned into a hide, with the icon back
    EXPECT_FALSE(l.Companion()->IsShown());
    ASSERT_EQ(l.headless.desktop().TrayIcons().size(), 1u);
    l.headless.backend().ChooseMenuItem(IDCANCEL);
    l.headless.backend().ClickTray(128, WM_RBUTTONUP);
    l.Pump();
    EXPECT_EQ(l.headless.backend().menus.back().items[0].text, L"Exit");
    EXPECT_TRUE(l.dlg->IsEnded() || !l.dlg->IsWindow());
}
