/*
 * Shows the intro movie in a borderless popup stretched over the whole screen and acts on what the
 * movie asks. The Flash control's events arrive in OnControlEvent: FSCommand events go to
 * OnCommandFromMovie, external calls to OnCall, which picks the call's name out of the request
 * text. Quit closes the parent window as well as the dialog, whereas the movie's "quit" command
 * and Cancel end only the dialog.
 */
#include "game/flash_dialog.h"

#include <cstdlib>

#include "app/launcher_app.h"
#include "game/movie_loader.h"
#include "game/shockwave_flash.h"
#include "platform/desktop.h"
#include "zolib/text_convert.h"

namespace game {

using namespace platform;

namespace {
// No size here: OnInitDialog stretches the popup over the screen.
DialogTemplate IntroTemplate() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE | WS_SYSMENU | DS_SETFONT;
    return t;
}
} // namespace

CFlashDialog::CFlashDialog(app::LauncherApp& app)
    : Dialog(IntroTemplate()), app_(app), flash_(std::make_unique<CShockwaveFlash>()) {}

CFlashDialog::~CFlashDialog() = default;

BOOL CFlashDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    SIZE screen = GetScreenSize();
    MoveWindow(0, 0, screen.cx, screen.cy, TRUE);
    if (flash_) {
        std::wstring title = zolib::string::Utf8ToWide(app_.config.title);
        SetWindowText(title);
        flash_->Create(title, WS_CHILD | WS_VISIBLE, RECT{0, 0, screen.cx, screen.cy}, this,
                       kFlashId);
        LoadPackageMovie(flash_.get(), app_.config, "config/launcher.swf");
        if (flash_->IsWindow())
            flash_->MoveWindow(GetClientRect(), TRUE);
        // White is see-through: the movie is the window's shape.
        ModifyStyleEx(GetExStyle() & WS_EX_LAYERED, ~GetExStyle() & WS_EX_LAYERED);
        // With LWA_COLORKEY alone the alpha of 0 plays no part; only pixels of exactly
        // RGB(255,255,255) are left undrawn.
        SetLayeredWindowAttributes(RGB(255, 255, 255), 0, LWA_COLORKEY);
    }
    return TRUE;
}

void CFlashDialog::Quit() {
    if (Window* parent = GetParent())
        parent->SendMessage(WM_CLOSE);
    EndDialog(IDOK);
}

BOOL CFlashDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case 202:
        ShowWindow(SW_MINIMIZE);
        return TRUE;
    case 203:
    case IDOK:
        Quit();
        return TRUE;
    case IDCANCEL:
        EndDialog(IDCANCEL);
        return TRUE;
    default:
        return Dialog::OnCommand(wParam, lParam);
    }
}

BOOL CFlashDialog::OnControlEvent(UINT controlId, int dispatchId,
                                  const std::vector<std::wstring>& args) {
    if (controlId != kFlashId)
        return FALSE;
    // Every event of the movie's control is reported handled, even one matching neither id;
    // FSCommand's second argument defaults to empty.
    if (dispatchId == kDispidFSCommand && !args.empty())
        OnCommandFromMovie(args[0], args.size() > 1 ? args[1] : L"");
    else if (dispatchId == kDispidFlashCall && !args.empty())
        OnCall(args[0]);
    return TRUE;
}

void CFlashDialog::OnCommandFromMovie(const std::wstring& command, const std::wstring&) {
    if (command == L"quit")
        EndDialog(IDCANCEL);
}

// The call's name is the text between its first two double quotes (the
// invoke element's name), read without parsing the XML.
void CFlashDialog::OnCall(const std::wstring& request) {
    size_t open = request.find(L'"');
    size_t close = open == std::wstring::npos ? open : request.find(L'"', open + 1);
    if (close == std::wstring::npos)
        return;
    std::wstring name = request.substr(open + 1, close - open - 1).substr(0, kMaxCallName);
    if (name.size() > 1 && name[0] == L'!') {
        int n = std::atoi(zolib::string::WideToUtf8(name.substr(1)).c_str());
        const auto& links = app_.config.links;
        // Only 1 up to the number of configured links opens one; "!0", "!x" or a number past the
        // end falls through to the names below and matches none.
        if (n >= 1 && n <= static_cast<int>(links.size())) {
            ShellOpen(zolib::string::AnsiToWide(links[n - 1].url));
            return;
        }
    }
    if (name == L"quit") {
        Quit();
    } else if (name == L"minimal") {
        ShowWindow(SW_MINIMIZE);
    } else if (name == L"end") {
        // The movie is stopped first, and the launcher window is shown only after Quit has closed
        // the parent and ended this dialog.
        if (flash_)
            flash_->Stop();
        Quit();
        app_.ShowLauncherWindow();
    }
}

BOOL CFlashDialog::PreTranslateMessage(MSG* msg) {
    switch (msg->message) {
    case WM_KEYDOWN:
        // Returning FALSE before the base translation keeps Enter and Escape away from the
        // dialog's own handling.
        if (msg->wParam == static_cast<WPARAM>(VK_RETURN) ||
            msg->wParam == static_cast<WPARAM>(VK_ESCAPE))
            return FALSE;
        break;
    case WM_RBUTTONDOWN:
        // Right-button presses are swallowed, so none reaches the movie.
        return TRUE;
    case WM_LBUTTONDOWN:
        leftButtonHeld_ = true;
        break;
    case WM_LBUTTONUP:
        leftButtonHeld_ = false;
        break;
    case WM_MOUSEMOVE:
        // While the left button is held, moves are swallowed and the movie sees none until
        // release.
        if (leftButtonHeld_)
            return TRUE;
        break;
    default:
        break;
    }
    return Dialog::PreTranslateMessage(msg);
}

} // namespace game
