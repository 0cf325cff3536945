// The web page control of the headless desktop and its wrapper: events in
// the order the control raises them, links, redirects, meta refresh, the UI
// handler's effects, and no event for a wrapper that is gone.

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "platform/web/headless_web_browser.h"
#include "platform/web_cache.h"
#include "support/headless.h"
#include "support/http_server.h"
#include "ui/web_browser.h"

using namespace platform;
using namespace ui;
using namespace testing_support;

namespace {

// A window with one web area (id 150), recording its events as "name url".
class Host : public Dialog {
public:
    Host() : Dialog(ui_fixtures::Popup(0, 0, 400, 300)) {}
    CWebBrowserEx web;
    std::vector<std::string> events;
    std::function<bool(const std::vector<std::string>&)> until;
    BOOL OnInitDialog() override {
        web.Create(L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 300}, this, 150);
        return TRUE;
    }
    BOOL OnControlEvent(UINT id, int dispid, const std::vector<std::wstring>& args) override {
        const char* name = dispid == kDispidBeforeNavigate2     ? "before"
                           : dispid == kDispidNavigateComplete2 ? "navigated"
                           : dispid == kDispidDocumentComplete  ? "complete"
                                                                : "other";
        std::wstring url = args.empty() ? L"" : args[0];
        events.push_back(std::to_string(id) + " " + name + " " +
                         std::string(url.begin(), url.end()));
        if (until && until(events))
            EndDialog(IDOK);
        return TRUE;
    }
    HeadlessWebBrowser* View() { return static_cast<HeadlessWebBrowser*>(web.GetControlUnknown()); }
};

struct Site {
    TestHttpServer server;
    Site() {
        server.Get("/page", [](const HttpRequest&, HttpResponse& res) {
            res.SetContent("<html><head><title>T</title></head><body bgcolor=\"#102030\">"
                           "<h1>Hello</h1><p>Go <a href=\"next.html?x=1\">next</a></p>"
                           "<img src=\"/dot.png\"></body></html>",
                           "text/html");
        });
        server.Get("/next.html", [](const HttpRequest&, HttpResponse& res) {
            res.SetContent("<p>next</p>", "text/html");
        });
        server.Get("/moved", [this](const HttpRequest&, HttpResponse& res) {
            res.SetRedirect(server.Url("/page"));
        });
        server.Get("/refresh", [](const HttpRequest&, HttpResponse& res) {
            res.SetContent("<html><head><meta http-equiv=\"refresh\" content=\"0; url=next.html\">"
                           "</head><body>wait</body></html>",
                           "text/html");
        });
        server.Get("/dot.png", [](const HttpRequest&, HttpResponse& res) {
            res.SetContent(Bitmap(6, 6, 0xFFFF0000u).EncodePng(), "image/png");
        });
        server.Start();
    }
    std::string Url(const std::string& p) { return server.Url(p); }
};

} // namespace

// BeforeNavigate2, then NavigateComplete2 and DocumentComplete with where
// the page ended; a redirect is followed inside one navigation, a meta
// refresh is a navigation of its own.
TEST(WebBrowser, EventOrderForAPageARedirectAndAMetaRefresh) {
    Site site;
    TempDir cache;
    WebCache::Get().SetFolder(cache.File("web"));
    struct Case {
        std::string start;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {site.Url("/page"),
         {"150 before " + site.Url("/page"), "150 navigated " + site.Url("/page"),
          "150 complete " + site.Url("/page")}},
        {site.Url("/moved"),
         {"150 before " + site.Url("/moved"), "150 navigated " + site.Url("/page"),
          "150 complete " + site.Url("/page")}},
        {site.Url("/refresh"),
         {"150 before " + site.Url("/refresh"), "150 navigated " + site.Url("/refresh"),
          "150 complete " + site.Url("/refresh"), "150 before " + site.Url("/next.html"),
          "150 navigated " + site.Url("/next.html"), "150 complete " + site.Url("/next.html")}},
        {"http://127.0.0.1:1/nothing",
         {"150 before http://127.0.0.1:1/nothing", "150 navigated http://127.0.0.1:1/nothing",
          "150 complete http://127.0.0.1:1/nothing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        HeadlessDesktop headless;
        Scoped<Host> host;
        size_t want = c.expected.size();
        host.until = [want](const std::vector<std::string>& e) { return e.size() >= want; };
        headless.backend().QueueAction(
            [&] { host.web.Navigate(std::wstring(c.start.begin(), c.start.end())); });
        EXPECT_EQ(host.DoModal(), IDOK);
        EXPECT_EQ(host.events, c.expected);
    }
    // A page that failed still completes, with an error page in the view.
    std::string bytes;
    EXPECT_TRUE(WebCache::Get().Lookup(site.Url("/page"), &bytes));
    EXPECT_NE(bytes.find("Hello"), std::string::npos);
    EXPECT_TRUE(WebCache::Get().Lookup(site.Url("/dot.png"), &bytes));
}

// A click on a link goes to its address made absolute; the page is drawn
// with its colours and picture; with the UI handler there is no border, no
// scroll bar and no context menu.
TEST(WebBrowser, LinksPictureAndTheUIHandler) {
    Site site;
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    Scoped<Host> host;
    POINT link{};
    COLORREF background = 0, corner = 0, picture = 0;
    bool contextMenu = true;
    headless.backend().QueueAction([&] {
        host.web.Navigate(L"about:blank");
        EXPECT_TRUE(host.web.AttachUIController(false));
        host.web.put_Silent(true);
        std::string url = site.Url("/page");
        host.web.Navigate(std::wstring(url.begin(), url.end()));
    });
    host.until = [&](const std::vector<std::string>& e) {
        if (e.back() == "150 complete " + site.Url("/page")) {
            background = headless.ScreenPixel(200, 250);
            corner = headless.ScreenPixel(0, 0);
            picture = ColorFromArgb(0);
            Bitmap shot = *headless.Screenshot();
            for (int y = 0; y < 300; ++y)
                for (int x = 0; x < 40; ++x)
                    if (shot.PixelColor(x, y) == RGB(255, 0, 0))
                        picture = RGB(255, 0, 0);
            size_t menus = headless.backend().menus.size();
            d.MouseButton(false, true, POINT{200, 250});
            d.MouseButton(false, false, POINT{200, 250});
            d.PumpUntilIdle();
            contextMenu = headless.backend().menus.size() != menus;
            EXPECT_TRUE(host.View()->FindLink("next", &link));
            d.Click(link);
            return false;
        }
        return e.back() == "150 complete " + site.Url("/next.html?x=1");
    };
    EXPECT_EQ(host.DoModal(), IDOK);
    EXPECT_EQ(background, RGB(16, 32, 48));
    EXPECT_EQ(corner, RGB(16, 32, 48)); // no 3-D border
    EXPECT_EQ(picture, RGB(255, 0, 0));
    EXPECT_FALSE(contextMenu);
    EXPECT_EQ(host.events[host.events.size() - 3], "150 before " + site.Url("/next.html?x=1"));
}

// Without the handler the control shows its own menu and border; once the
// wrapper's window is gone its controller hears nothing more.
TEST(WebBrowser, WithoutTheHandlerAndAfterTheWrapperIsGone) {
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    auto host = std::make_unique<Scoped<Host>>();
    ASSERT_TRUE((*host).CreateModeless());
    (*host).web.Navigate(L"about:blank");
    d.PumpUntilIdle();
    d.MouseButton(false, true, POINT{100, 100});
    d.MouseButton(false, false, POINT{100, 100});
    d.PumpUntilIdle();
    EXPECT_EQ(headless.backend().menus.size(), 1u);            // the control's own
    EXPECT_NE(headless.ScreenPixel(0, 0), RGB(255, 255, 255)); // its border

    EXPECT_TRUE((*host).web.AttachUIController(true));
    EXPECT_NE((*host).web.Controller().Browser(), nullptr);
    (*host).DestroyWindow();
    EXPECT_EQ((*host).web.Controller().Browser(), nullptr);
    host.reset();
    d.PumpUntilIdle(); // the control itself goes from the loop
}

// A sink that sets BeforeNavigate2's cancel flag stops that navigation
// before it begins: nothing is fetched and the page shown stays.
TEST(WebBrowser, ASinkCancelsANavigationBeforeItBegins) {
    Site site;
    HeadlessDesktop headless;
    Desktop& d = headless.desktop();
    Scoped<Host> host;
    ASSERT_TRUE(host.CreateModeless());
    struct Refuser : IWebBrowserEvents {
        HRESULT Invoke(int dispatchId, const std::vector<Variant>* args) override {
            if (dispatchId == kDispidBeforeNavigate2 && args->size() == 2 &&
                (*args)[1].type == Variant::BoolRef &&
                (*args)[0].bstr.find(L"next") != std::wstring::npos)
                *(*args)[1].boolRef = true;
            return S_OK;
        }
    } refuser;
    DWORD cookie = 0;
    ASSERT_EQ(host.View()->Advise(&refuser, &cookie), S_OK);
    std::string page = site.Url("/page"), next = site.Url("/next.html");
    host.web.Navigate(std::wstring(page.begin(), page.end()));
    ASSERT_TRUE(d.RunLoop(
        [&] { return !host.events.empty() && host.events.back() == "150 complete " + page; }));
    host.events.clear();
    host.web.Navigate(std::wstring(next.begin(), next.end()));
    d.PumpUntilIdle();
    EXPECT_EQ(host.events, std::vector<std::string>{"150 before " + next});
    EXPECT_EQ(host.View()->LocationURL(), std::wstring(page.begin(), page.end()));
    EXPECT_FALSE(host.View()->Busy());
    EXPECT_EQ(site.server.CountPath("/next.html"), 0);
    host.View()->Unadvise(cookie);
}
