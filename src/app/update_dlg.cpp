/*
 * Runs the loading window: it shows the update image and drives a chain of downloads whose answers
 * all return through OnUpdateResponse. StartFileServerAndRequest asks for the game parameters.
 * Their answer starts the checksum request, and the checksums decide in CheckLocalFiles whether
 * the cached dictionary and movie are kept or fetched; SaveDownloadedFile writes each fetched one.
 * The timer delivers pending results and, once movieReady_ and dictionaryReady_ are both set,
 * HandOver configures the resource server and passes control to the game. The process-wide
 * loadingOpen flag decides whether a completion is handled at all.
 */
#include "app/update_dlg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <tinyxml.h>

#include "app/launcher_app.h"
#include "app/memory_zip.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "platform/desktop.h"
#include "ui/progress_ctrl_st.h"
#include "ui/skin_button.h"
#include "zolib/file_util.h"
#include "zolib/text_convert.h"
#include "zolib/tick.h"

namespace app {

using namespace platform;

// Starts at 0, so completions are ignored until OnInitDialog sets it.
std::atomic<int> loadingOpen{0};

namespace {

// A 400 by 200 popup; OnInitDialog then resizes it to the background image.
DialogTemplate LoadingTemplate() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE | WS_SYSMENU;
    t.cx = 400;
    t.cy = 200;
    return t;
}

// The tip text with each "%d" made the step number ("%%" is a percent
// sign); any other conversion stays as written, since the text comes from
// the operator's settings.
std::string FormatStep(const std::string& format, int step) {
    // Example: "step %d of 4, 50%%" with step 3 gives "step 3 of 4, 50%"; "%s" stays "%s", and a
    // '%' at the very end is copied as it is.
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 'd') {
                out += std::to_string(step);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

std::string TickText() {
    // Appended as the query of CDN requests, so repeated requests carry different addresses.
    return std::to_string(static_cast<uint32_t>(zolib::GetTick64()));
}

// A decimal number cut to its low 32 bits, as the checksum file gives it.
uint32_t Low32(const std::string& digits) {
    // strtoll reads a leading signed decimal and the cast keeps its low 32 bits: "4294967297"
    // gives 1, "-1" gives 4294967295, and text with no digits gives 0.
    return static_cast<uint32_t>(std::strtoll(digits.c_str(), nullptr, 10));
}

// Null when the element is missing, has no child, or its text is empty. The pointer lies inside
// the document, so it is good only while that document lives.
const char* ElementText(TiXmlElement* root, const char* name) {
    TiXmlElement* e = root->FirstChildElement(name);
    if (!e || !e->FirstChild())
        return nullptr;
    const char* value = e->FirstChild()->Value();
    return value && *value ? value : nullptr;
}

} // namespace

UpdateDlg::UpdateDlg(LauncherApp& app) : Dialog(LoadingTemplate()), app_(app) {}

UpdateDlg::~UpdateDlg() = default;

std::wstring UpdateDlg::StatusText() const {
    return zolib::string::AnsiToWide(statusText_);
}

BOOL UpdateDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    statusFont_ = BoldGuiFont();
    // White is the see-through colour of the window.
    ModifyStyleEx(0, WS_EX_LAYERED);
    SetLayeredWindowAttributes(RGB(255, 255, 255), 0, LWA_COLORKEY);
    // Padded to five, so ComposeStatus can index the first three whatever the settings held.
    tipMessages_ = app_.config.tipMessages;
    tipMessages_.resize(5);

    background_ = app_.config.LoadPackageImage("config/update.png");
    // Each setup failure returns FALSE at once, leaving later controls uncreated, no request sent
    // and no timer started.
    if (!background_)
        return FALSE;
    imageWidth_ = background_->Width();
    imageHeight_ = background_->Height();
    SIZE screen = GetScreenSize();
    // Centred, and clamped to 0 so an image larger than the screen starts at the top-left corner.
    int x = std::max(0, (screen.cx - imageWidth_) / 2);
    int y = std::max(0, (screen.cy - imageHeight_) / 2);
    MoveWindow(x, y, imageWidth_, imageHeight_, TRUE);
    ComposeStatus(Status::Start);

    std::unique_ptr<Bitmap> sheet = app_.config.LoadPackageImage("config/style.png");
    const auto& pics = app_.config.gamePics;
    // Entries 16, 17 and 18 of gamePics describe the bar, its fill picture and the close button,
    // so at least 19 are needed.
    if (!sheet || pics.size() < 19)
        return FALSE;
    // The bar's four values are its left, top, right and bottom edges.
    const GamePicEntry& bar = pics[16];
    progressBar_ = std::make_unique<ui::CProgressCtrlST>();
    if (!progressBar_->Create(L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH,
                              RECT{bar.x, bar.y, bar.width, bar.height}, this, kProgressId))
        return FALSE;
    progressBar_->ModifyStyleEx(WS_EX_STATICEDGE, 0);
    progressBar_->Invalidate(FALSE);
    progressBar_->SetPercentTextColor(0xFAFFFF);
    progressBar_->ShowPercentText(true);
    progressBar_->SendMessage(CCM_SETBKCOLOR, 0, 0x040B0B);
    const GamePicEntry& fill = pics[17];
    progressBar_->SetFillBitmap(CropBitmap(*sheet, fill.x, fill.y, fill.width, fill.height), true);
    // A range of 1000 in steps of 250 fills after four StepIt calls, one per stage: parameters,
    // checksums, dictionary, movie.
    progressBar_->SetRange(0, 1000);
    progressBar_->SetStep(250);
    progressBar_->SetPos(0);

    const GamePicEntry& close = pics[18];
    char name[64];
    // The close entry's count field gives the image number: count 7 loads config/7_n.png and,
    // below, config/7_d.png for the down state.
    std::snprintf(name, sizeof name, "config/%d_n.png", close.count);
    std::unique_ptr<Bitmap> normal = app_.config.LoadPackageImage(name);
    if (!normal)
        return FALSE;
    closeButton_ = std::make_unique<ui::CxSkinButton>();
    // The button takes the size of its normal image, placed at the entry's x and y.
    if (!closeButton_->Create(
            L"", WS_CHILD | WS_VISIBLE,
            RECT{close.x, close.y, close.x + normal->Width(), close.y + normal->Height()}, this,
            kCloseId))
        return FALSE;
    std::snprintf(name, sizeof name, "config/%d_d.png", close.count);
    std::unique_ptr<Bitmap> down = app_.config.LoadPackageImage(name);
    closeButton_->SetBitmaps(std::move(normal), std::move(down));

    // The first request goes out before loadingOpen is set; its answer reaches OnUpdateResponse
    // only through the timer started after it.
    StartFileServerAndRequest();
    int closed = 0;
    // Only a 0 becomes 1; a value already 1 is left.
    loadingOpen.compare_exchange_strong(closed, 1);
    SetTimer(kTimerId, kTimerMs);
    return TRUE;
}

void UpdateDlg::StartFileServerAndRequest() {
    int port = fileserver::StartFileServer(app_.config.connectPort);
    // A port of 0 or less means the server did not bind; the window then stays on its first status
    // with no request sent.
    if (port <= 0) {
        app_.AppMessageBox(L"Bind port fail");
        return;
    }
    app_.SetFileServerPort(port);
    // Uses '&' when the start address already has a query: "login.php" with port 5000 becomes
    // "login.php?connectPort=5000&clientversionz=2".
    startUrl_ += (startUrl_.find('?') != std::string::npos ? "&connectPort=" : "?connectPort=") +
                 std::to_string(port);
    startUrl_ += "&clientversionz=2";
    app_.SendHttpRequest(GameParams, startUrl_);
}

void UpdateDlg::ComposeStatus(Status mode, bool ok, int step, const std::string& url) {
    std::string utf8;
    // Start shows tip 0; a result shows tip 1 with its step number, or tip 2 followed by the
    // failing address. The UTF-8 tip is widened, then narrowed to ANSI for statusText_.
    if (mode == Status::Start)
        utf8 = tipMessages_[0];
    else if (ok)
        utf8 = FormatStep(tipMessages_[1], step);
    else
        utf8 = tipMessages_[2] + url;
    statusText_ = zolib::string::WideToAnsi(zolib::string::Utf8ToWide(utf8));
}

void UpdateDlg::Repaint() {
    // Skipped once the window is closing or destroyed, so late completions do not paint it.
    if (loadingOpen.load() == 1 && IsWindow()) {
        Invalidate(TRUE);
        UpdateWindow();
    }
}

void UpdateDlg::OnUpdateResponse(int kind, bool success, const char* body, size_t length,
                                 const std::string& url) {
    if (loadingOpen.load() == 0)
        return;
    // A success with a null or empty body counts as a failure.
    bool ok = success && body && length > 0;
    switch (kind) {
    case GameParams:
        OnGameParams(ok, body, length, url);
        ComposeStatus(Status::Result, ok, 1, url);
        progressBar_->StepIt();
        break;
    case HashKey:
        // The status is set before OnHashKey, because CheckLocalFiles may set the step 3 or 4 text
        // for a cached file, which step 2 must not overwrite.
        ComposeStatus(Status::Result, ok, 2, url);
        progressBar_->StepIt();
        OnHashKey(ok, body, length, url);
        break;
    case DictionaryZip:
    case GameMovie: {
        bool movie = kind == GameMovie;
        int step = movie ? 4 : 3;
        // Only a good body is saved; a failed download shows tip 2 with its address and is not
        // requested again.
        if (ok && !SaveDownloadedFile(body, length, movie)) {
            progressBar_->StepIt();
            break; // the status names the file that could not be written
        }
        ComposeStatus(Status::Result, ok, step, url);
        progressBar_->StepIt();
        break;
    }
    // Any other kind returns without a repaint.
    default:
        return;
    }
    Repaint();
}

void UpdateDlg::OnGameParams(bool ok, const char* body, size_t length, const std::string& url) {
    // A failed request is sent again to the same address; the caller still shows step 1 and moves
    // the bar.
    if (!ok) {
        app_.SendHttpRequest(GameParams, url);
        return;
    }
    TiXmlDocument doc;
    // Copied so the parser gets a terminated string.
    std::string text(body, length);
    doc.Parse(text.c_str());
    TiXmlElement* root = doc.FirstChildElement("root");
    // An answer without a root element is dropped silently and nothing more is requested.
    if (!root)
        return;
    const char* flashVars = ElementText(root, "flashVars");
    const char* cdnUrl = ElementText(root, "cdnUrl");
    const char* asynUrl = ElementText(root, "asynUrl");
    if (!flashVars || !cdnUrl || !asynUrl) {
        MessageBox(this, L"xml param error", L"", MB_OK);
        return;
    }
    // The notification goes out before the CDN address is checked; its answer falls to the default
    // branch of OnUpdateResponse.
    app_.SendHttpRequest(AsyncNotify, asynUrl);
    // A CDN address that is refused leaves nothing to fetch from: the window
    // waits, as for any other unusable answer.
    if (!app_.SetCdnBase(cdnUrl))
        return;
    app_.SetFlashVars(flashVars);
    // The checksum file lies below the stored base, its slash put right.
    app_.SendHttpRequest(HashKey, app_.cdnBase + app_.config.hashkey + "?" + TickText());
}

void UpdateDlg::OnHashKey(bool ok, const char* body, size_t length, const std::string& url) {
    // As with the parameters, a failed checksum request is repeated to the same address.
    if (!ok) {
        app_.SendHttpRequest(HashKey, url);
        return;
    }
    std::string text(body, length);
    // The answer holds two numbers split by blanks, the movie's first and the dictionary's second:
    // "123 -45\r\n" gives 123 and -45, kept as 4294967251 by Low32. No blank, or no digits after
    // the blanks, stops here with no download requested.
    size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return;
    std::string first = text.substr(0, blank);
    size_t digits = text.find_first_not_of(' ', blank);
    if (digits == std::string::npos)
        return;
    size_t end = digits;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                 (end == digits && text[end] == '-')))
        ++end;
    if (end == digits)
        return;
    CheckLocalFiles(Low32(first), Low32(text.substr(digits, end - digits)));
}

void UpdateDlg::CheckLocalFiles(uint32_t movieChecksum, uint32_t dictionaryChecksum) {
    // One tick serves both requests.
    std::string tick = TickText();
    std::wstring dictionary = app_.cacheDir + zolib::string::Utf8ToWide(app_.config.hashdicttxt);
    // A cached file with a matching checksum is done at once: its flag is set, its step is shown
    // and the bar moves, with no download.
    if (FileExists(dictionary) &&
        fileserver::FileChecksum(dictionary, nullptr, 0, false) == dictionaryChecksum) {
        dictionaryReady_ = true;
        ComposeStatus(Status::Result, true, 3);
        progressBar_->StepIt();
    } else {
        app_.SendHttpRequest(DictionaryZip, app_.cdnBase + app_.config.hashdictzip + "?" + tick);
    }
    std::wstring movie = app_.cacheDir + zolib::string::Utf8ToWide(app_.config.swf);
    if (FileExists(movie) && fileserver::FileChecksum(movie, nullptr, 0, false) == movieChecksum) {
        movieReady_ = true;
        ComposeStatus(Status::Result, true, 4);
        progressBar_->StepIt();
    } else {
        app_.SendHttpRequest(GameMovie, app_.cdnBase + app_.config.swf + "?" + tick);
    }
    Repaint();
}

// The movie is written as it came; the dictionary is taken out of its
// archive first (its entry found ignoring case, never larger than the cap,
// whatever sizes the archive declares).
bool UpdateDlg::SaveDownloadedFile(const char* body, size_t length, bool movie) {
    std::wstring path;
    std::vector<char> bytes;
    if (movie) {
        path = app_.cacheDir + zolib::string::Utf8ToWide(app_.config.swf);
        bytes.assign(body, body + length);
    } else {
        MemoryZip zip;
        if (!zip.Open(reinterpret_cast<const uint8_t*>(body), length)) {
            MessageBox(this, L"hashdict OpenZip fail", L"", MB_OK);
            // Returning true lets the caller set its step text as usual; dictionaryReady_ stays
            // false.
            return true;
        }
        // The entry carries the dictionary file's name, found ignoring case and limited to
        // kMaxDictionaryBytes; an empty entry counts as not found.
        if (!zip.ReadEntry(app_.config.hashdicttxt, &bytes, true, kMaxDictionaryBytes) ||
            bytes.empty()) {
            MessageBox(this, L"hashdict not found", L"", MB_OK);
            return true;
        }
        path = app_.cacheDir + zolib::string::Utf8ToWide(app_.config.hashdicttxt);
    }
    if (!zolib::WriteFileAtomically(zolib::string::WideToPath(path), bytes.data(), bytes.size())) {
        // The failure text is tip 2 followed by the full path; the caller leaves it on screen.
        statusText_ = zolib::string::WideToAnsi(zolib::string::Utf8ToWide(tipMessages_[2]) + path);
        return false;
    }
    (movie ? movieReady_ : dictionaryReady_) = true;
    return true;
}

void UpdateDlg::OnTimer(UINT) {
    // Finished downloads are delivered here on each tick; the check that follows lets a delivery
    // that set the last flag hand over in the same tick.
    if (fetch::CCurlHttpClient* client = fetch::FindClient())
        client->DeliverResults();
    if (movieReady_ && dictionaryReady_ && IsWindow())
        HandOver();
}

void UpdateDlg::HandOver() {
    // The timer is stopped first so no later tick runs HandOver again.
    KillTimer(kTimerId);
    fileserver::StartFileServerProcessing();
    // The resource server gets the dictionary just checked or written, the cache folder and the
    // CDN base before the window closes and the game is entered.
    fileserver::LoadResourceDictionary(app_.cacheDir +
                                       zolib::string::Utf8ToWide(app_.config.hashdicttxt));
    fileserver::SetFileServerLocalDir(app_.cacheDir);
    fileserver::SetFileServerResourceBase(app_.cdnBase);
    SendMessage(WM_CLOSE);
    app_.SetEnterGame();
}

void UpdateDlg::OnPaint() {
    Canvas* dc = BeginPaint();
    if (!dc)
        return;
    if (background_)
        dc->StretchBlt(0, 0, imageWidth_, imageHeight_, *background_, 0, 0, imageWidth_,
                       imageHeight_, SRCCOPY);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(255, 128, 32));
    dc->SelectFont(statusFont_);
    // Drawn in orange with no background, at a fixed point over the image.
    dc->TextOut(58, 52, zolib::string::AnsiToWide(statusText_));
}

BOOL UpdateDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == static_cast<int>(kCloseId)) {
        OnCloseButton();
        return TRUE;
    }
    return Dialog::OnCommand(wParam, lParam);
}

void UpdateDlg::OnCloseButton() {
    int open = 1;
    // The flag is cleared first so completions still arriving are dropped; then the launcher
    // executable is started again and the dialog ends.
    loadingOpen.compare_exchange_strong(open, 0);
    StartProcess({app_.exePath});
    EndDialog(IDCANCEL);
}

void UpdateDlg::OnDestroy() {
    int open = 1;
    // Clears the flag however the window goes; a flag already 0 is left.
    loadingOpen.compare_exchange_strong(open, 0);
    KillTimer(kTimerId);
    Dialog::OnDestroy();
}

// Enter and Escape never close the window; the right button does nothing;
// the left button drags the window from anywhere.
BOOL UpdateDlg::PreTranslateMessage(MSG* msg) {
    switch (msg->message) {
    case WM_KEYDOWN:
        if (msg->wParam == static_cast<WPARAM>(VK_RETURN) ||
            msg->wParam == static_cast<WPARAM>(VK_ESCAPE))
            return FALSE;
        break;
    case WM_RBUTTONDOWN:
        return TRUE;
    case WM_LBUTTONDOWN:
        // Every left press starts a drag and is still passed on to Dialog::PreTranslateMessage.
        dragPoint_ = msg->pt;
        dragging_ = true;
        break;
    case WM_LBUTTONUP:
        dragging_ = false;
        break;
    case WM_MOUSEMOVE:
        if (dragging_) {
            // msg->pt is in screen coordinates, so the window moves by the pointer's change since
            // the last move; each move is consumed while dragging.
            if (msg->pt != dragPoint_) {
                RECT r = GetWindowRect();
                r.Offset(msg->pt.x - dragPoint_.x, msg->pt.y - dragPoint_.y);
                MoveWindow(r);
                dragPoint_ = msg->pt;
            }
            return TRUE;
        }
        break;
    default:
        break;
    }
    return Dialog::PreTranslateMessage(msg);
}

} // namespace app
