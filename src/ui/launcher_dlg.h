#pragma once

// The launcher window: the package image as a per-pixel-alpha window, and
// its green-keyed companion carrying the link buttons, the embedded web
// pages, the tray icon and all commands. When the first web page navigates
// to an address holding the game header, the launcher closes and the
// application enters the game from inside that navigation event.

#include <memory>
#include <vector>

#include "ui/standard_dialog.h"
#include "ui/translucent_dialog.h"

namespace app {
class LauncherApp;
}

namespace ui {

class CxSkinButton;
class CWebBrowserEx;

class CLauncherStandardDlg : public CStandardDialog {
public:
    static constexpr platform::UINT kFirstWebArea = 150;
    static constexpr platform::UINT kLinkBase = 200;
    static constexpr platform::UINT kTrayId = 128;
    static constexpr platform::UINT kTrayMessage = 0x7E9;
    static constexpr platform::COLORREF kKey = platform::RGB(0, 255, 0);

    CLauncherStandardDlg(app::LauncherApp& app, platform::Window* parent);
    ~CLauncherStandardDlg() override;

    const std::vector<std::unique_ptr<CxSkinButton>>& LinkButtons() const { return buttons_; }
    const std::vector<std::unique_ptr<CWebBrowserEx>>& WebAreas() const { return webAreas_; }
    bool Loaded() const { return loaded_; }
    int DocumentsCompleted() const { return documentsCompleted_; }

    platform::BOOL OnInitDialog() override;
    void OnPaint() override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    void OnWindowPosChanging(platform::WINDOWPOS* pos) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) override;
    platform::BOOL OnControlEvent(platform::UINT controlId, int dispatchId,
                                  const std::vector<std::wstring>& args) override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    void DestroyContent() override;

private:
    void EnterGameIfHeader(const std::wstring& url);
    void CloseWithConfirmation();
    void Refresh();
    void AddTrayIcon();
    void RemoveTrayIcon();
    platform::LRESULT OnTrayNotify(platform::WPARAM wParam, platform::LPARAM lParam);

    app::LauncherApp& app_;
    std::vector<std::unique_ptr<CxSkinButton>> buttons_;
    std::vector<std::unique_ptr<CWebBrowserEx>> webAreas_;
    int documentsCompleted_ = 0;
    bool loaded_ = false;
    platform::Font textFont_;
    bool trayIcon_ = false;
};

class CLauncherTranslucentDlg : public CTranslucentDialog {
public:
    explicit CLauncherTranslucentDlg(app::LauncherApp& app);

    CLauncherStandardDlg* LauncherCompanion() const {
        return static_cast<CLauncherStandardDlg*>(Companion());
    }

    CStandardDialog* CreateCompanion() override;
    void InitLayeredChildren() override {}
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    void OnWindowPosChanging(platform::WINDOWPOS* pos) override;

private:
    app::LauncherApp& app_;
};

} // namespace ui
