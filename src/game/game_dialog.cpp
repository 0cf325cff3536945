/*
 * Runs the game movie in a skinned, resizable popup and links it to the launcher. OnInitDialog
 * cuts frame pieces and button faces from config/style.png, creates the Flash control, loads the
 * game movie, builds buttons and logo, then maximises and sends the flash variables as code 0. The
 * bridge commands registered in AddCommands let the movie end or relaunch the game, change title
 * or links and switch modes. LayOut, OnPaint, hit-testing and dragging share the edge sizes in w_
 * and h_, and the flags maximised_, fullScreen_ and hiddenToTray_ decide which of them apply.
 */
#include "game/game_dialog.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

#include "app/launcher_app.h"
#include "game/movie_loader.h"
#include "game/shockwave_flash.h"
#include "platform/button.h"
#include "platform/desktop.h"
#include "ui/app_icon.h"
#include "ui/skin_button.h"
#include "zolib/text_convert.h"

namespace game {

using namespace platform;

namespace {

constexpr int kAmbientDownloadControl = -5512;

DialogTemplate GameTemplate() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | DS_SETFONT;
    // This size is replaced in OnInitDialog, which moves the window onto the work area.
    t.cx = 800;
    t.cy = 600;
    return t;
}

std::wstring Wide(const std::string& utf8) {
    return zolib::string::Utf8ToWide(utf8);
}

std::string BaseName(const std::string& path) {
    // Example: "/opt/game/launcher.bin" gives "launcher"; with no slash, npos plus one is 0 and
    // the whole path is kept, and a leading dot as in ".cfg" keeps the name whole.
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

} // namespace

CGameDialog::CGameDialog(app::LauncherApp& app) : Dialog(GameTemplate()), app_(app), bridge_(this) {
    icon_ = ui::AppIcon();
    AddCommands();
}

CGameDialog::~CGameDialog() = default;

ui::CxSkinButton* CGameDialog::ButtonOfType(int type) const {
    for (const GameButton& b : buttons_)
        if (app_.config.gameButtons[b.record].type == type)
            return b.button.get();
    return nullptr;
}

// --- start-up ------------------------------------------------------------------------

BOOL CGameDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    const app::LauncherConfig& c = app_.config;
    titleFont_ = BoldGuiFont();
    RECT work = GetWorkArea();
    MoveWindow(work);
    ModifyStyle(0, WS_MINIMIZEBOX);
    Desktop::Get().RegisterHotKey(this, kBossKeyId, 0, VK_HOME);
    // The minimum size never exceeds the work area, so OnSizing cannot demand more than fits.
    minWidth_ = std::min(c.minGameWidth, work.Width());
    minHeight_ = std::min(c.minGameHeight, work.Height());
    SetWindowText(Wide(c.title) + L" V" + Wide(c.version));

    std::unique_ptr<Bitmap> sheet = app_.config.LoadPackageImage("config/style.png");
    if (!sheet)
        return FALSE;
    edges_.clear();
    for (int i = 0; i < 8; ++i) {
        // Edge i uses picture edgeImages[i], or picture 9 when the list is shorter; 0 to 7 are
        // top-left, top, top-right, left, right, bottom-left, bottom and bottom-right, as OnPaint
        // lays them out. A picture index outside gamePics leaves an empty bitmap of size zero, so
        // that edge takes no space.
        int n = i < static_cast<int>(c.edgeImages.size()) ? c.edgeImages[i] : 9;
        if (n >= 1 && n <= static_cast<int>(c.gamePics.size())) {
            const app::GamePicEntry& p = c.gamePics[n - 1];
            edges_.push_back(app::CropBitmap(*sheet, p.x, p.y, p.width, p.height));
            w_[i] = p.width;
            h_[i] = p.height;
        } else {
            edges_.push_back(std::make_unique<Bitmap>());
            w_[i] = h_[i] = 0;
        }
    }

    if (!flash_)
        flash_ = std::make_unique<CShockwaveFlash>();
    // The movie sits inside the frame: in by the left edge's width and the top band's height,
    // short of the right edge and the bottom band.
    RECT area{w_[3], h_[1], work.Width() - w_[4], work.Height() - h_[6]};
    if (!flash_->Create(L"", WS_CHILD | WS_VISIBLE, area, this, kFlashId))
        return FALSE;
    bridge_.SetFlash(flash_.get());
    LoadGameMovie(flash_.get(), app_.cacheDir + Wide(c.swf), c.aesKey, this);

    for (size_t i = 0; i < c.gameButtons.size(); ++i) {
        const app::GameButtonEntry& r = c.gameButtons[i];
        // A button whose image index is outside gamePics is never built, which lets LayOut index
        // gamePics by e.image - 1 unchecked.
        if (r.image < 1 || r.image > static_cast<int>(c.gamePics.size()))
            continue;
        const app::GamePicEntry& p = c.gamePics[r.image - 1];
        auto button = std::make_unique<ui::CxSkinButton>();
        // Button x counts from the work area's right edge here; LayOut later places it from the
        // window's own right edge.
        RECT rect{work.right + r.x, work.top + r.y, work.right + r.x + p.width,
                  work.top + r.y + p.height};
        // The control id is kButtonBase plus the type, which is how OnCommand tells buttons apart;
        // two records of one type share an id.
        if (!button->Create(Wide(r.title), WS_CHILD | WS_VISIBLE, rect, this,
                            kButtonBase + static_cast<UINT>(r.type)))
            return FALSE;
        button->SetButtonType(static_cast<uint8_t>(r.type));
        // The three faces lie one below another in the sheet, a step of height plus interval
        // apart; e.g. height 20 and interval 2 put them at y, y + 22 and y + 44.
        int step = p.height + p.interval;
        button->SetBitmaps(app::CropBitmap(*sheet, p.x, p.y, p.width, p.height),
                           app::CropBitmap(*sheet, p.x, p.y + step, p.width, p.height),
                           app::CropBitmap(*sheet, p.x, p.y + 2 * step, p.width, p.height));
        if (r.type == 1 || r.type == 12)
            button->SetLinkUrl(r.url);
        if (!r.tips.empty())
            button->SetTipText(Wide(r.tips));
        button->SetCaptionColor(r.color);
        button->SetButtonIndex(static_cast<int>(i));
        // Type 13 stays hidden and blinking until command 8 gives it a link and shows it.
        if (r.type == 13) {
            button->ShowWindow(SW_HIDE);
            button->SetBlink(true);
        }
        buttons_.push_back(GameButton{std::move(button), i});
    }

    logoImage_ = app_.config.LoadPackageImage("config/logo.png");
    if (!logoImage_)
        return FALSE;
    logo_ = std::make_unique<StaticCtrl>();
    logo_->Create(L"", WS_CHILD | WS_VISIBLE | SS_BITMAP,
                  RECT{c.logx, c.logy, c.logx + logoImage_->Width(), c.logy + logoImage_->Height()},
                  this, kLogoId);
    logo_->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logoImage_.get()));

    drawnTitle_ = Wide(c.title);
    titleOrigin_ = POINT{c.titlex, c.titley};
    titleColor_ = c.titleColor;
    ModifyStyleEx(0, WS_EX_APPWINDOW);

    // The auto-start name is initname converted from the ANSI code page to UTF-8, or else the
    // executable's base name.
    std::string name = c.initname.empty()
                           ? BaseName(app_.exePath)
                           : zolib::string::WideToUtf8(zolib::string::AnsiToWide(c.initname));
    autoStartFiles_ = AutoStart{name, app_.exePath, GetDesktopFolder(), GetUserCacheFolder()};
    autoStart_ = autoStartFiles_.Read(CurrentDirectory());

    // OnSize and OnMove lay out only from here on, once every child exists.
    layoutReady_ = true;
    Maximise();
    LayOut();
    // Code 0 sends the flash variables unsplit as the one argument of _InitGameParams.
    bridge_.SendToMovie(0, app_.flashVars.c_str());
    return TRUE;
}

// --- the bridge's commands ------------------------------------------------------------

void CGameDialog::AddCommands() {
    using Params = const std::vector<std::string>&;
    // Commands 4, 6, 8 and 10 read p[0]; the bridge runs them only when a parameter came with the
    // code.
    bridge_.SetCommand(1, [this](Params) { EndGame(); });
    bridge_.SetCommand(2, [this](Params) {
        Relaunch();
        EndGame();
    });
    bridge_.SetCommand(3, [this](Params) { forwardKeys_ = true; });
    bridge_.SetCommand(4, [this](Params p) {
        if (ui::CxSkinButton* b = ButtonOfType(12))
            b->SetLinkUrl(p[0]);
    });
    bridge_.SetCommand(6, [this](Params p) {
        // The drawn title becomes the configured title, a hyphen and the parameter, e.g.
        // "Game-S1"; the window text stays as it is.
        SetDrawnTitle(Wide(app_.config.title) + L"-" + zolib::string::AnsiToWide(p[0]));
    });
    bridge_.SetCommand(7, [this](Params) { SendClientInfo(); });
    bridge_.SetCommand(8, [this](Params p) {
        if (ui::CxSkinButton* b = ButtonOfType(13)) {
            b->SetLinkUrl(p[0]);
            b->ShowWindow(SW_SHOWNORMAL);
        }
    });
    bridge_.SetCommand(9, [this](Params) {
        // The taskbar flashes each second only after the minimise button was used; a restore
        // through OnSysCommand stops it.
        if (minimisedByButton_)
            SetTimer(kFlashTaskbarTimer, 1000);
    });
    bridge_.SetCommand(10, [this](Params p) {
        // A non-numeric sub-code reads as 0 and, like any unlisted one, does nothing; 4 and 5
        // leave or enter full screen only when that changes the mode.
        switch (std::atoi(p[0].c_str())) {
        case 1:
            Relaunch();
            EndGame();
            break;
        case 3:
            EndGame();
            break;
        case 4:
            if (fullScreen_)
                SetFullScreen(false);
            break;
        case 5:
            if (!fullScreen_)
                SetFullScreen(true);
            break;
        default:
            break;
        }
    });
}

void CGameDialog::SetDrawnTitle(const std::wstring& title) {
    drawnTitle_ = title;
    LayOut();
    UpdateWindow();
}

BOOL CGameDialog::OnControlEvent(UINT controlId, int dispatchId,
                                 const std::vector<std::wstring>& args) {
    if (controlId != kFlashId)
        return FALSE;
    if (dispatchId == kDispidFlashCall && !args.empty())
        bridge_.OnJsCallClient(args[0]);
    return TRUE; // FSCommand: nothing
}

BOOL CGameDialog::OnAmbientProperty(UINT controlId, int dispatchId, int64_t* value) {
    if (controlId == kFlashId && dispatchId == kAmbientDownloadControl) {
        *value = kDownloadControl;
        return TRUE;
    }
    return Dialog::OnAmbientProperty(controlId, dispatchId, value);
}

// --- layout and painting ------------------------------------------------------------------

void CGameDialog::LayOut() {
    RECT r = GetWindowRect();
    int W = r.Width(), H = r.Height();
    for (const GameButton& b : buttons_) {
        const app::GameButtonEntry& e = app_.config.gameButtons[b.record];
        const app::GamePicEntry& p = app_.config.gamePics[e.image - 1];
        // Example: a window 1000 wide, button x of -120 and a right edge 8 wide give left 872, or
        // 880 while maximised, where no right edge is drawn.
        int left = W + e.x - (maximised_ ? 0 : w_[4]);
        b.button->MoveWindow(left, e.y, p.width, p.height, FALSE);
    }
    if (flash_ && flash_->IsWindow()) {
        // Full screen gives the movie the whole window; maximised keeps only the top band above
        // it; otherwise all four edges surround it.
        if (fullScreen_)
            flash_->MoveWindow(0, 0, W, H, TRUE);
        else if (maximised_)
            flash_->MoveWindow(0, h_[1], W, H - h_[1], FALSE);
        else
            flash_->MoveWindow(w_[3], h_[1], W - w_[3] - w_[4], H - h_[1] - h_[6], FALSE);
    }
    Invalidate(TRUE);
}

BOOL CGameDialog::OnEraseBkgnd(Canvas&) {
    // Reporting the background as erased leaves all drawing to OnPaint.
    return TRUE;
}

void CGameDialog::OnPaint() {
    Canvas* dc = BeginPaint();
    if (!dc)
        return;
    RECT client = GetClientRect();
    int W = client.Width(), H = client.Height();
    if (IsIconic()) {
        dc->DrawImage(*icon_, (W - icon_->Width()) / 2, (H - icon_->Height()) / 2, icon_->Width(),
                      icon_->Height());
        return;
    }
    // In full screen the movie covers everything, so neither frame nor title is drawn.
    if (fullScreen_)
        return;
    auto piece = [&](int i, int x, int y, int w, int h) {
        const Bitmap& b = *edges_[i];
        // An edge without a picture, or a stretch of zero or negative size in a window too small,
        // draws nothing.
        if (!b.IsEmpty() && w > 0 && h > 0)
            dc->StretchBlt(x, y, w, h, b, 0, 0, b.Width(), b.Height(), SRCCOPY);
    };
    if (edges_.size() == 8) {
        if (maximised_) {
            // Maximised, only the top band is drawn, stretched over the full width.
            piece(1, 0, 0, W, h_[1]);
        } else {
            piece(0, 0, 0, w_[0], h_[0]);
            piece(2, W - w_[2], 0, w_[2], h_[2]);
            piece(1, w_[0], 0, W - w_[0] - w_[2], h_[1]);
            piece(3, 0, h_[0], w_[3], H - h_[0] - h_[5]);
            piece(4, W - w_[4], h_[2], w_[4], H - h_[2] - h_[7]);
            piece(5, 0, H - h_[5], w_[5], h_[5]);
            piece(7, W - w_[7], H - h_[7], w_[7], h_[7]);
            piece(6, w_[5], H - h_[6], W - w_[5] - w_[7], h_[6]);
        }
    }
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(titleColor_);
    dc->SelectFont(titleFont_);
    dc->TextOut(titleOrigin_.x, titleOrigin_.y, drawnTitle_);
}

void CGameDialog::OnSize(UINT type, int cx, int cy) {
    Dialog::OnSize(type, cx, cy);
    // In full screen the movie keeps the size SetFullScreen gave it, so a size change lays nothing
    // out.
    if (layoutReady_ && !fullScreen_)
        LayOut();
}

void CGameDialog::OnMove(int x, int y) {
    Dialog::OnMove(x, y);
    if (layoutReady_)
        LayOut();
}

// --- the frame ---------------------------------------------------------------------------

LRESULT CGameDialog::OnNcHitTest(POINT p) {
    if (fullScreen_ || maximised_)
        return HTCLIENT;
    RECT r = GetWindowRect();
    int L = r.left, T = r.top, R = r.right, B = r.bottom;
    // Corners are tested before sides so their squares win; there is no top edge, the top band
    // being left to OnMouseMove for moving the window.
    if (p.x <= L + w_[0] && p.y <= T + h_[0])
        return HTTOPLEFT;
    if (p.x >= R - w_[2] && p.y <= T + h_[2])
        return HTTOPRIGHT;
    if (p.x <= L + w_[5] && p.y >= B - h_[5])
        return HTBOTTOMLEFT;
    if (p.x >= R - w_[7] && p.y >= B - h_[7])
        return HTBOTTOMRIGHT;
    if (p.x <= L + w_[3])
        return HTLEFT;
    if (p.x >= R - w_[4])
        return HTRIGHT;
    if (p.y >= B - h_[6])
        return HTBOTTOM;
    return HTCLIENT;
}

void CGameDialog::OnNcLButtonDown(UINT hit, POINT screen) {
    // HTLEFT to HTBOTTOMRIGHT run in the same order as the sizing edges 1 to 8 of SC_SIZE, so
    // HTLEFT gives SC_SIZE + 1 and HTBOTTOMRIGHT SC_SIZE + 8; other hits start nothing.
    if (hit >= static_cast<UINT>(HTLEFT) && hit <= static_cast<UINT>(HTBOTTOMRIGHT))
        SendMessage(WM_SYSCOMMAND, SC_SIZE + (hit - HTLEFT + 1), MAKELPARAM(screen.x, screen.y));
}

BOOL CGameDialog::OnSetCursor(Window*, UINT hit, UINT) {
    switch (static_cast<LRESULT>(hit)) {
    case HTLEFT:
    case HTRIGHT:
        SetCursorShape(Cursor::SizeWE);
        break;
    case HTTOP:
    case HTBOTTOM:
        SetCursorShape(Cursor::SizeNS);
        break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
        SetCursorShape(Cursor::SizeNWSE);
        break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
        SetCursorShape(Cursor::SizeNESW);
        break;
    default:
        SetCursorShape(Cursor::Arrow);
        break;
    }
    return TRUE;
}

// The minimum holds by the right and bottom edges, whichever edge is dragged.
void CGameDialog::OnSizing(UINT, RECT* r) {
    // Example: with a minimum width of 1000, dragging the left edge to leave 900 sets right to
    // left + 1000, so the window grows on the right instead.
    if (r->Width() < minWidth_)
        r->right = r->left + minWidth_;
    if (r->Height() < minHeight_)
        r->bottom = r->top + minHeight_;
}

// Dragged by the top band: the window follows the cursor and the point the
// drag began at stays under it.
void CGameDialog::OnMouseMove(UINT flags, POINT point) {
    // flags must be MK_LBUTTON alone, so a drag with a modifier or another button held does not
    // move the window. dragPoint_ stays put while moving: the window shifts by the cursor's
    // offset, which brings the cursor back onto dragPoint_ in client coordinates.
    if (flags == MK_LBUTTON && !maximised_ && !fullScreen_ && point.y < h_[1] &&
        point != dragPoint_) {
        RECT r = GetWindowRect();
        r.Offset(point.x - dragPoint_.x, point.y - dragPoint_.y);
        MoveWindow(r, TRUE);
        return;
    }
    dragPoint_ = point;
    Default();
}

// --- modes --------------------------------------------------------------------------------

void CGameDialog::ShowButtonOfType(int type, bool show) {
    if (ui::CxSkinButton* b = ButtonOfType(type))
        b->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CGameDialog::Maximise() {
    // The placement is saved only once a restore size is known and the window is not yet
    // maximised, so a repeated Maximise keeps the first one.
    if (restoreKnown_ && !maximised_)
        GetWindowPlacement(&beforeMaximise_);
    maximised_ = true;
    ShowButtonOfType(10, true);
    ShowButtonOfType(6, false);
    WINDOWPLACEMENT p;
    p.showCmd = SW_SHOWNORMAL;
    // Maximising here is a normal window placed over the work area, not the system's maximised
    // state.
    p.rcNormalPosition = GetWorkArea();
    SetWindowPlacement(&p);
    LayOut();
}

void CGameDialog::Restore() {
    maximised_ = false;
    RECT r;
    if (restoreKnown_) {
        r = beforeMaximise_.rcNormalPosition;
    } else {
        RECT work = GetWorkArea();
        // With no saved placement the window takes the configured minimum size centred on the work
        // area, never left of or above it; e.g. 1920 by 1040 and 1000 by 600 give 460,220 to
        // 1460,820.
        int w = app_.config.minGameWidth, h = app_.config.minGameHeight;
        int left = std::max(0, (work.Width() - w) / 2), top = std::max(0, (work.Height() - h) / 2);
        r = RECT{left, top, left + w, top + h};
        beforeMaximise_.rcNormalPosition = r;
        restoreKnown_ = true;
    }
    ShowButtonOfType(6, true);
    ShowButtonOfType(10, false);
    MoveWindow(r, TRUE);
    LayOut();
}

void CGameDialog::SetFullScreen(bool on) {
    if (on) {
        // Kept for leaving full screen; from a restored window it also becomes the restore
        // placement.
        GetWindowPlacement(&beforeFullScreen_);
        if (!maximised_)
            beforeMaximise_ = beforeFullScreen_;
        SIZE screen = GetScreenSize();
        // AdjustWindowRect grows the screen rectangle by the frame its styles need, so the client
        // area covers the screen.
        fullScreenRect_ =
            AdjustWindowRect(RECT{0, 0, screen.cx, screen.cy}, GetStyle(), GetExStyle());
        for (const GameButton& b : buttons_)
            b.button->ShowWindow(SW_HIDE);
        if (logo_)
            logo_->ShowWindow(SW_HIDE);
        if (flash_ && flash_->IsWindow())
            flash_->MoveWindow(0, 0, fullScreenRect_.Width(), fullScreenRect_.Height(), FALSE);
        // Hidden while its placement changes; SetWindowPlacement's SW_SHOWNORMAL shows it again at
        // the new place.
        ShowWindow(SW_HIDE);
        fullScreen_ = true;
        WINDOWPLACEMENT p;
        p.showCmd = SW_SHOWNORMAL;
        p.rcNormalPosition = fullScreenRect_;
        SetWindowPlacement(&p);
        return;
    }
    for (const GameButton& b : buttons_)
        b.button->ShowWindow(SW_SHOWNORMAL);
    if (logo_)
        logo_->ShowWindow(SW_SHOWNORMAL);
    fullScreen_ = false;
    MoveWindow(beforeFullScreen_.rcNormalPosition, TRUE);
    ShowWindow(SW_HIDE);
    SetWindowPlacement(&beforeFullScreen_);
    // The earlier mode is applied again; Maximise saves nothing here because maximised_ is still
    // set.
    if (maximised_)
        Maximise();
    else
        Restore();
}

void CGameDialog::HideToTray() {
    // The tip is the notify title cut to 127 characters.
    TrayIconData icon{this,
                      kTrayId,
                      NIF_MESSAGE | NIF_ICON | NIF_TIP,
                      kTrayMessage,
                      Wide(app_.config.notityTitle).substr(0, 127),
                      icon_};
    Desktop::Get().ShellNotifyIcon(NIM_ADD, icon); // already there: nothing changes
    ShowWindow(SW_HIDE);
    hiddenToTray_ = true;
}

LRESULT CGameDialog::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
    // Notifications for another icon id answer 1 and change nothing.
    if (wParam != kTrayId)
        return 1;
    // A left click or double click toggles hidden and shown; a right click offers one item, which
    // sends IDCANCEL.
    if (lParam == WM_LBUTTONUP || lParam == WM_LBUTTONDBLCLK) {
        hiddenToTray_ = !hiddenToTray_;
        ShowWindow(hiddenToTray_ ? SW_HIDE : SW_SHOW);
    } else if (lParam == WM_RBUTTONUP) {
        Menu menu;
        menu.AppendMenu(MF_STRING, IDCANCEL, Wide(app_.config.notifyCloseTitle));
        POINT at = GetCursorPos();
        menu.TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y, this);
    }
    return 0;
}

void CGameDialog::OnHotKey(UINT id, UINT modifiers, UINT key) {
    // Home, registered without modifiers, toggles between hidden in the tray and shown; other hot
    // keys go to the base dialog.
    if (static_cast<int>(id) != kBossKeyId) {
        Dialog::OnHotKey(id, modifiers, key);
        return;
    }
    if (hiddenToTray_) {
        hiddenToTray_ = false;
        ShowWindow(SW_SHOW);
    } else {
        HideToTray();
    }
}

void CGameDialog::OnSysCommand(UINT id, LPARAM lParam) {
    // The low four bits of a system command are masked before comparing. A restore stops the
    // taskbar flashing started by command 9 and clears both flags.
    if ((id & 0xFFF0) == SC_RESTORE) {
        minimisedByButton_ = false;
        hiddenToTray_ = false;
        KillTimer(kFlashTaskbarTimer);
        FlashWindow(this, FALSE);
    }
    Dialog::OnSysCommand(id, lParam);
}

void CGameDialog::OnTimer(UINT id) {
    if (id == kFlashTaskbarTimer)
        FlashWindow(this, TRUE);
    Dialog::OnTimer(id);
}

void CGameDialog::OnDestroy() {
    // Releases the Home hot key registered in OnInitDialog.
    Desktop::Get().UnregisterHotKey(this, kBossKeyId);
    Dialog::OnDestroy();
}

// --- commands and menus ---------------------------------------------------------------

void CGameDialog::ShowSettingsMenu() {
    Menu menu;
    for (const app::MenuEntry& m : app_.config.menus) {
        std::wstring text = Wide(m.title);
        UINT flags = MF_STRING;
        // Type 4 shows the version after its title; type 5 is checked while auto-start is on.
        if (m.type == 4)
            text += Wide(app_.config.version);
        if (m.type == 5 && autoStart_)
            flags |= MF_CHECKED;
        menu.AppendMenu(flags, kMenuBase + static_cast<UINT>(m.type), text);
    }
    RECT r = ButtonOfType(11) ? ButtonOfType(11)->GetWindowRect() : GetWindowRect();
    // The menu opens one pixel under the type 11 button, or under the window when that button is
    // missing.
    menu.TrackPopupMenu(TPM_LEFTBUTTON, r.left, r.bottom + 1, this);
}

BOOL CGameDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT id = static_cast<UINT>(LOWORD(wParam));
    switch (id) {
    case kButtonBase + 5:
        // Type 5 asks first; 6 and 10 switch maximised and restored; 7 minimises and marks it so
        // command 9 may flash the taskbar.
        Closing();
        return TRUE;
    case kButtonBase + 6:
        Maximise();
        return TRUE;
    case kButtonBase + 7:
        ShowWindow(SW_MINIMIZE);
        minimisedByButton_ = true;
        return TRUE;
    case kButtonBase + 8:
        HideToTray();
        return TRUE;
    case kButtonBase + 10:
        Restore();
        return TRUE;
    case kButtonBase + 11:
        ShowSettingsMenu();
        return TRUE;
    case kMenuBase + 1:
        AskAndRelogin();
        return TRUE;
    case kMenuBase + 2:
        AskAndClearCache();
        return TRUE;
    case kMenuBase + 3:
        ToggleFullScreen();
        return TRUE;
    case kMenuBase + 5:
        ToggleAutoStart();
        return TRUE;
    default:
        return Dialog::OnCommand(wParam, lParam);
    }
}

// The question before the game ends: caption initname (or the executable's
// name), text closeMsg, Cancel by default.
void CGameDialog::Closing() {
    std::wstring caption = app_.config.initname.empty()
                               ? zolib::string::PathToWide(BaseName(app_.exePath))
                               : zolib::string::AnsiToWide(app_.config.initname);
    // MB_DEFBUTTON2 makes Cancel the default; anything but OK keeps the game running.
    if (MessageBox(this, Wide(app_.config.closeMsg), caption,
                   MB_OKCANCEL | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_TASKMODAL) != IDOK)
        return;
    if (flash_ && flash_->IsPlaying())
        flash_->Stop();
    Relaunch();
    EndGame();
}

void CGameDialog::AskAndRelogin() {
    std::wstring caption = app_.config.initname.empty()
                               ? zolib::string::PathToWide(BaseName(app_.exePath))
                               : zolib::string::AnsiToWide(app_.config.initname);
    if (MessageBox(this, Wide(app_.config.closeMsg), caption,
                   MB_OKCANCEL | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_TASKMODAL) != IDOK)
        return;
    Relaunch();
    EndGame();
}

void CGameDialog::AskAndClearCache() {
    if (MessageBox(this, Wide(app_.config.clearFlashMsg), Wide(app_.config.clearFlashTitle),
                   MB_OKCANCEL | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_TASKMODAL) != IDOK)
        return;
    ClearBrowserCache();
}

// A failed write leaves the flag switched all the same.
void CGameDialog::ToggleAutoStart() {
    autoStart_ = !autoStart_;
    autoStartFiles_.Write(autoStart_);
}

void CGameDialog::SendClientInfo() {
    std::string mac = NetworkAddressText();
    std::string ip = ExternalAddress(app_.config.ipEchoUrl);
    // Code 5 sends three pieces: network address, external address from ipEchoUrl and the from
    // value; the text is cut at 63 characters, and an empty value vanishes, moving the rest up.
    bridge_.SendToMovie(5, "%s,%s,%s", mac.c_str(), ip.c_str(), app_.config.from.c_str());
}

void CGameDialog::Relaunch() {
    RelaunchLauncher(app_.exePath);
}

// --- messages and pre-translation ----------------------------------------------------------

LRESULT CGameDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kTrayMessage:
        return OnTrayNotify(wParam, lParam);
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(icon_.get());
    case WM_HELP:
        return TRUE;
    default:
        return Dialog::WindowProc(message, wParam, lParam);
    }
}

BOOL CGameDialog::PreTranslateMessage(MSG* msg) {
    switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        int key = static_cast<int>(msg->wParam);
        if (key == VK_RETURN || key == VK_ESCAPE)
            return FALSE; // they never close the window
        // F8 toggles full screen whether or not keys are forwarded.
        if (key == VK_F8) {
            ToggleFullScreen();
            return TRUE;
        }
        if (key >= VK_F1 && key <= VK_F12) {
            if (!forwardKeys_)
                return FALSE;
            // Other function keys reach the movie as code 6 with an index from 0, e.g. F5 as "4",
            // only after command 3 turned forwarding on. A repeat within 200 ms of the last one
            // sent falls through to the dialog; a key release resets the time so the next press
            // goes out.
            uint32_t now = static_cast<uint32_t>(msg->time);
            if (now - lastFunctionKey_ > 200) {
                lastFunctionKey_ = now;
                bridge_.SendToMovie(6, "%d", key - VK_F1);
                return TRUE;
            }
        }
        break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        lastFunctionKey_ = 0;
        break;
    case WM_RBUTTONDOWN:
        // Right presses and releases are swallowed and reported as codes 2 and 3 with the screen
        // point; one with a negative y is swallowed unreported.
        bridge_.SendPointToMovie(2, msg->pt.x, msg->pt.y);
        return TRUE;
    case WM_RBUTTONUP:
        bridge_.SendPointToMovie(3, msg->pt.x, msg->pt.y);
        return TRUE;
    case WM_LBUTTONDBLCLK: {
        WINDOWPLACEMENT p;
        GetWindowPlacement(&p);
        int top = p.rcNormalPosition.top;
        // A double click in the top band, measured from the normal placement's top in screen
        // coordinates, switches between maximised and restored; in full screen it passes on.
        if (!fullScreen_ && msg->pt.y > top && msg->pt.y < top + h_[1]) {
            if (maximised_)
                Restore();
            else
                Maximise();
            return TRUE;
        }
        break;
    }
    default:
        break;
    }
    return Dialog::PreTranslateMessage(msg);
}

} // namespace game
