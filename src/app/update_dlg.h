#pragma once

// The loading window between the launcher window and the game window. It
// starts the local resource server, asks the game's web service for the
// game parameters, fetches the checksum file, brings the local dictionary
// and game movie up to date, and hands over to the game window. One status
// line and an image progress bar that moves a quarter per stage; a close
// button that starts a fresh launcher.
//
// Downloads go out through LauncherApp::SendHttpRequest and come back
// through OnUpdateResponse, delivered by the window's 600 ms timer.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace ui {
class CProgressCtrlST;
class CxSkinButton;
} // namespace ui

namespace app {

class LauncherApp;

// 1 while a loading window is open and working; completions that arrive
// while it is 0 are dropped. One per process.
extern std::atomic<int> loadingOpen;

class UpdateDlg : public platform::Dialog {
public:
    static constexpr platform::UINT kProgressId = 350;
    static constexpr platform::UINT kCloseId = 352;
    static constexpr platform::UINT kTimerId = 100;
    static constexpr platform::UINT kTimerMs = 600;
    // The dictionary entry is never taken larger than this.
    static constexpr size_t kMaxDictionaryBytes = 64u << 20;

    explicit UpdateDlg(LauncherApp& app);
    ~UpdateDlg() override;

    void SetStartUrl(const std::string& url) { startUrl_ = url; }
    const std::string& StartUrl() const { return startUrl_; }
    // The status line as shown (wide).
    std::wstring StatusText() const;
    bool MovieReady() const { return movieReady_; }
    bool DictionaryReady() const { return dictionaryReady_; }
    ui::CProgressCtrlST* ProgressBar() const { return progressBar_.get(); }

    // A completion of kinds 1 to 5; any thread that delivers.
    void OnUpdateResponse(int kind, bool success, const char* body, size_t length,
                          const std::string& url);

    platform::BOOL OnInitDialog() override;
    void OnPaint() override;
    void OnDestroy() override;
    void OnTimer(platform::UINT id) override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;

private:
    enum class Status { Start, Result };
    void ComposeStatus(Status mode, bool ok = true, int step = 0, const std::string& url = "");
    void StartFileServerAndRequest();
    void OnGameParams(bool ok, const char* body, size_t length, const std::string& url);
    void OnHashKey(bool ok, const char* body, size_t length, const std::string& url);
    void CheckLocalFiles(uint32_t movieChecksum, uint32_t dictionaryChecksum);
    // Writes the movie or the dictionary into the cache; false (with the
    // status saying which file) when it could not be written whole.
    bool SaveDownloadedFile(const char* body, size_t length, bool movie);
    void HandOver();
    void OnCloseButton();
    void Repaint();

    LauncherApp& app_;
    platform::Font statusFont_;
    std::string statusText_; // ANSI
    int imageWidth_ = 0, imageHeight_ = 0;
    std::unique_ptr<platform::Bitmap> background_;
    std::unique_ptr<ui::CProgressCtrlST> progressBar_;
    std::unique_ptr<ui::CxSkinButton> closeButton_;
    std::string startUrl_;
    std::vector<std::string> tipMessages_;
    platform::POINT dragPoint_;
    bool dragging_ = false;
    bool movieReady_ = false;
    bool dictionaryReady_ = false;
};

} // namespace app
