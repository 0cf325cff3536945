/*
 * Drives the launcher's two windows: an image window and the companion standard dialog it creates
 * and links to itself. From the configured links, the companion builds skin buttons and hidden web
 * areas. It paints a loading text until the first web area's first document completes, and it
 * watches that area's navigations for the game header, which closes the launcher and enters the
 * game. When the start is hidden, both windows turn each showing into a hide, and the companion
 * keeps a tray icon from which the user restores the windows or closes them.
 */
#include "ui/launcher_dlg.h"

#include <cstdio>

#include "app/launcher_app.h"
#include "platform/desktop.h"
#include "ui/app_icon.h"
#include "ui/skin_button.h"
#include "ui/web_browser.h"
#include "zolib/text_convert.h"

namespace ui {

using namespace platform;

namespace {

DialogTemplate StandardTemplate() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE | WS_SYSMENU;
    return t;
}

// Captioned, with a taskbar button; the caption goes at creation.
DialogTemplate ImageTemplate() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.exStyle = WS_EX_APPWINDOW;
    return t;
}

std::wstring Wide(const std::string& utf8) {
    return zolib::string::Utf8ToWide(utf8);
}

std::string Numbered(const char* format, int n) {
    char name[64];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

} // namespace

// --- the companion ------------------------------------------------------------------

CLauncherStandardDlg::CLauncherStandardDlg(app::LauncherApp& app, Window* parent)
    : CStandardDialog(StandardTemplate(), kKey, parent), app_(app) {}

CLauncherStandardDlg::~CLauncherStandardDlg() {
    DestroyContent();
}

BOOL CLauncherStandardDlg::OnInitDialog() {
    CStandardDialog::OnInitDialog();
    textFont_ = BoldGuiFont();
    textFont_.height = 48;
    documentsCompleted_ = 0;
    // Initialisation fails without an image window, because both windows take the same caption.
    if (!GetImageWindow())
        return FALSE;
    const app::LauncherConfig& c = app_.config;
    std::wstring caption = Wide(c.title) + L" V" + Wide(c.version);
    SetWindowText(caption);
    GetImageWindow()->SetWindowText(caption);

    // n counts every link, not only buttons, so image files are numbered by the link's position: a
    // button that is the third link loads config/3_n.png and config/3_d.png.
    int n = 0;
    for (const app::LinkEntry& link : c.links) {
        ++n;
        if (link.type >= 1 && link.type <= 3) {
            std::unique_ptr<Bitmap> normal =
                app_.config.LoadPackageImage(Numbered("config/%d_n.png", n));
            if (!normal)
                return FALSE;
            auto button = std::make_unique<CxSkinButton>();
            RECT r{link.x, link.y, link.x + normal->Width(), link.y + normal->Height()};
            // The control id is kLinkBase plus the link type, so buttons of types 2 and 3 reach
            // OnCommand as minimise and close; links of the same type share an id.
            if (!button->Create(L"", WS_CHILD | WS_VISIBLE, r, this,
                                kLinkBase + static_cast<UINT>(link.type)))
                return FALSE;
            std::unique_ptr<Bitmap> down =
                app_.config.LoadPackageImage(Numbered("config/%d_d.png", n));
            if (!down) {
                // The created button is kept even on this failure, so DestroyContent destroys its
                // window before the object dies.
                buttons_.push_back(std::move(button));
                return FALSE;
            }
            button->SetBitmaps(std::move(normal), std::move(down));
            button->SetLinkUrl(link.url);
            button->SetButtonType(static_cast<uint8_t>(link.type));
            buttons_.push_back(std::move(button));
        } else if (link.type == 4) {
            // The object is owned by webAreas_ before Create, so DestroyContent destroys it
            // whatever fails next; it is created without WS_VISIBLE and shown at the first
            // completed document.
            webAreas_.push_back(std::make_unique<CWebBrowserEx>());
            CWebBrowserEx& web = *webAreas_.back();
            RECT r{link.x, link.y, link.x + link.width, link.y + link.height};
            if (!web.Create(L"", WS_CHILD, r, this,
                            kFirstWebArea + static_cast<UINT>(webAreas_.size() - 1)))
                return FALSE;
            // The handle is taken before navigating because Navigate can raise BeforeNavigate2
            // synchronously, enter the game and destroy this dialog; comparing FromHandle(self)
            // with this afterwards detects that.
            WindowHandle self = Handle();
            web.Navigate(L"about:blank");
            // The first navigation may have entered the game and ended the launcher.
            if (Desktop::Get().FromHandle(self) != this || !web.IsWindow())
                return FALSE;
            web.AttachUIController(false);
            web.put_Silent(true);
            web.Navigate(Wide(link.url));
            if (Desktop::Get().FromHandle(self) != this)
                return FALSE;
        }
    }
    return TRUE;
}

// The loading text stands on a black band until the first page is there.
void CLauncherStandardDlg::OnPaint() {
    if (!loaded_) {
        if (std::unique_ptr<Canvas> dc = GetDC()) {
            dc->SetTextColor(0x777777);
            dc->SetBkColor(0x000000);
            dc->SelectFont(textFont_);
            dc->TextOut(app_.config.loginTextX, app_.config.loginTextY,
                        Wide(app_.config.logintexts));
        }
    }
    CStandardDialog::OnPaint();
}

BOOL CLauncherStandardDlg::OnControlEvent(UINT controlId, int dispatchId,
                                          const std::vector<std::wstring>& args) {
    // Only the first web area's events are handled; the other areas' events return FALSE.
    if (controlId != kFirstWebArea)
        return FALSE;
    if (dispatchId == kDispidDocumentComplete) {
        // documentsCompleted_ is reset in OnInitDialog, so only the first completed document sets
        // loaded_ and shows the areas; later ones, such as after F5, are only counted.
        if (++documentsCompleted_ == 1) {
            loaded_ = true;
            for (const auto& web : webAreas_)
                web->ShowWindow(SW_SHOW);
        }
        return TRUE;
    }
    if (dispatchId == kDispidBeforeNavigate2 && !args.empty()) {
        EnterGameIfHeader(args[0]);
        return TRUE;
    }
    return FALSE;
}

// An address holding the game header ends the launcher and enters the game,
// here, inside the page's event: the loading and game windows run their
// loops before this returns.
void CLauncherStandardDlg::EnterGameIfHeader(const std::wstring& url) {
    std::string ansi = zolib::string::WideToAnsi(url);
    const std::string& header = app_.config.gameheader;
    // Example: with header "ab", the address "abcd" gives the game URL "cd", while "xabcd" keeps
    // the whole address.
    size_t at = ansi.find(header);
    if (at == std::string::npos)
        return;
    app_.SetGameUrl(at == 0 ? ansi.substr(header.size()) : ansi);
    // The dialog is ended before EnterGame, whose loops run before this returns.
    OnOK();
    app_.EnterGame();
}

void CLauncherStandardDlg::CloseWithConfirmation() {
    // Without a '/', find_last_of returns npos and npos + 1 wraps to 0, so the whole path is kept;
    // "dir/game.exe" gives a caption of "game".
    std::string exe = app_.exePath.substr(app_.exePath.find_last_of('/') + 1);
    size_t dot = exe.find_last_of('.');
    std::wstring caption =
        !app_.config.initname.empty()
            ? zolib::string::AnsiToWide(app_.config.initname)
            : zolib::string::PathToWide(dot == std::string::npos ? exe : exe.substr(0, dot));
    // MB_DEFBUTTON2 makes Cancel the default, so pressing Enter does not close the launcher.
    if (MessageBox(this, Wide(app_.config.closeMsg), caption,
                   MB_OKCANCEL | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_TASKMODAL) == IDOK)
        OnOK();
}

void CLauncherStandardDlg::Refresh() {
    for (const app::LinkEntry& link : app_.config.links)
        if (link.type == 4)
            for (const auto& web : webAreas_)
                web->Navigate(Wide(link.url));
}

BOOL CLauncherStandardDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    // Button ids are kLinkBase plus the link type; other ids go to the base dialog, including
    // IDCANCEL from the tray menu.
    case kLinkBase + 2:
        ShowWindow(SW_MINIMIZE);
        if (GetImageWindow())
            GetImageWindow()->ShowWindow(SW_MINIMIZE);
        return TRUE;
    case kLinkBase + 3:
        CloseWithConfirmation();
        return TRUE;
    default:
        return CStandardDialog::OnCommand(wParam, lParam);
    }
}

void CLauncherStandardDlg::AddTrayIcon() {
    TrayIconData icon{this,
                      kTrayId,
                      NIF_MESSAGE | NIF_ICON | NIF_TIP,
                      kTrayMessage,
                      Wide(app_.config.notityTitle).substr(0, 127),
                      AppIcon()};
    // trayIcon_ is set only when the shell accepted the icon, so RemoveTrayIcon deletes only an
    // icon that was added.
    if (Desktop::Get().ShellNotifyIcon(NIM_ADD, icon))
        trayIcon_ = true;
}

void CLauncherStandardDlg::RemoveTrayIcon() {
    if (!trayIcon_)
        return;
    TrayIconData icon{this, kTrayId, 0, 0, L"", nullptr};
    Desktop::Get().ShellNotifyIcon(NIM_DELETE, icon);
    trayIcon_ = false;
}

// A hidden start turns every showing into a hide, with a tray icon instead.
void CLauncherStandardDlg::OnWindowPosChanging(WINDOWPOS* pos) {
    if ((pos->flags & SWP_SHOWWINDOW) && app_.IsStartHidden()) {
        // Clearing SWP_SHOWWINDOW cancels this showing. The SW_HIDE that follows carries no show
        // flag, so it passes through without recursing here.
        pos->flags &= ~SWP_SHOWWINDOW;
        if (!trayIcon_)
            AddTrayIcon();
        ShowWindow(SW_HIDE);
        if (GetImageWindow())
            GetImageWindow()->ShowWindow(SW_HIDE);
        return;
    }
    CStandardDialog::OnWindowPosChanging(pos);
}

LRESULT CLauncherStandardDlg::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
    // Tray messages for another icon id return 1 untouched.
    if (wParam != kTrayId)
        return 1;
    if (lParam == WM_LBUTTONUP || lParam == WM_LBUTTONDBLCLK) {
        // Start-hidden is cleared first; otherwise OnWindowPosChanging would turn this SW_SHOW
        // straight back into a hide.
        app_.SetStartHidden(false);
        ShowWindow(SW_SHOW);
        if (GetImageWindow())
            GetImageWindow()->ShowWindow(SW_SHOW);
        RemoveTrayIcon();
    } else if (lParam == WM_RBUTTONUP) {
        Menu menu;
        // The single item's command id is IDCANCEL, which is left to the base OnCommand.
        menu.AppendMenu(MF_STRING, IDCANCEL, Wide(app_.config.notifyCloseTitle));
        POINT at = GetCursorPos();
        menu.TrackPopupMenu(0, at.x, at.y, this);
    }
    return 0;
}

LRESULT CLauncherStandardDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The tray callback message has no named handler, so it is caught before the base dispatch.
    if (message == kTrayMessage)
        return OnTrayNotify(wParam, lParam);
    return CStandardDialog::WindowProc(message, wParam, lParam);
}

// Enter and Escape reach the focused control (the page); F5 reloads the pages.
BOOL CLauncherStandardDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN) {
        // Returning FALSE skips the base dialog's translation, so Enter and Escape are dispatched
        // to the focused control instead of acting as OK or Cancel.
        if (msg->wParam == static_cast<WPARAM>(VK_RETURN) ||
            msg->wParam == static_cast<WPARAM>(VK_ESCAPE))
            return FALSE;
        if (msg->wParam == static_cast<WPARAM>(VK_F5)) {
            Refresh();
            return TRUE;
        }
    }
    return CStandardDialog::PreTranslateMessage(msg);
}

// Each window is destroyed before the vectors drop their objects, since a window must be destroyed
// before its object dies.
void CLauncherStandardDlg::DestroyContent() {
    for (auto& b : buttons_)
        if (b->IsWindow())
            b->DestroyWindow();
    for (auto& w : webAreas_)
        if (w->IsWindow())
            w->DestroyWindow();
    buttons_.clear();
    webAreas_.clear();
    // The tray icon is removed only while a desktop still exists, because this can run from the
    // destructor.
    if (Desktop::Find())
        RemoveTrayIcon();
}

// --- the image window ---------------------------------------------------------------

CLauncherTranslucentDlg::CLauncherTranslucentDlg(app::LauncherApp& app)
    : CTranslucentDialog(ImageTemplate(), app.mainImage ? app.mainImage->Clone() : nullptr,
                         nullptr),
      app_(app) {}

CStandardDialog* CLauncherTranslucentDlg::CreateCompanion() {
    auto* companion = new CLauncherStandardDlg(app_, this);
    // The companion's OnInitDialog fails without an image window, so this link must be set before
    // that dialog is initialised.
    companion->SetImageWindow(this);
    ModifyStyle(0, WS_MINIMIZEBOX);
    return companion;
}

BOOL CLauncherTranslucentDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN) {
        int key = static_cast<int>(msg->wParam);
        if (key == VK_RETURN || key == VK_ESCAPE)
            return FALSE;
        // F1 to F12, and any key pressed while Ctrl or Shift is down, are swallowed; 0x8000 is
        // GetKeyState's key-down bit.
        if ((key >= VK_F1 && key <= VK_F12) || (GetKeyState(VK_CONTROL) & 0x8000) ||
            (GetKeyState(VK_SHIFT) & 0x8000))
            return TRUE;
    }
    return CTranslucentDialog::PreTranslateMessage(msg);
}

void CLauncherTranslucentDlg::OnWindowPosChanging(WINDOWPOS* pos) {
    // Unlike the companion, this window adds no tray icon when it hides itself; the companion's
    // handler adds the icon.
    if ((pos->flags & SWP_SHOWWINDOW) && app_.IsStartHidden()) {
        pos->flags &= ~SWP_SHOWWINDOW;
        ShowWindow(SW_HIDE);
        return;
    }
    CTranslucentDialog::OnWindowPosChanging(pos);
}

} // namespace ui
