#pragma once

// The game window: a borderless popup that draws its own frame from eight
// pieces of the sprite sheet, hosts the game movie in the middle, shows a
// logo, a drawn title and a row of skin buttons in its top band, moves,
// sizes, maximises to the work area and goes full screen by itself, and
// carries the call bridge and the desktop services (tray icon, boss key,
// cache clearing, start at logon, client information, relaunch).
//
// Its "maximised" is its own: the window stays a normal window whose
// placement is the work area; the flag switches off the sizing border, the
// hit test and dragging.

#include <memory>
#include <string>
#include <vector>

#include "game/call_bridge.h"
#include "game/game_services.h"
#include "platform/dialog.h"

namespace app {
class LauncherApp;
}

namespace platform {
class StaticCtrl;
}

namespace ui {
class CxSkinButton;
}

namespace game {

class CShockwaveFlash;

class CGameDialog : public platform::Dialog {
public:
    static constexpr platform::UINT kFlashId = 170;
    static constexpr platform::UINT kLogoId = 300;
    static constexpr platform::UINT kButtonBase = 180;
    static constexpr platform::UINT kMenuBase = 2034;
    static constexpr platform::UINT kTrayId = 128;
    static constexpr platform::UINT kTrayMessage = 0x7E9;
    static constexpr int kBossKeyId = 21792;
    static constexpr platform::UINT kFlashTaskbarTimer = 102;
    // The ambient download control answered to the hosted movie: no
    // scripts, no Java, no ActiveX controls run or downloaded.
    static constexpr int64_t kDownloadControl = 0x780;

    explicit CGameDialog(app::LauncherApp& app);
    ~CGameDialog() override;

    // --- what tests and the simulator look at ---
    bool IsMaximised() const { return maximised_; }
    bool IsFullScreen() const { return fullScreen_; }
    bool IsHiddenToTray() const { return hiddenToTray_; }
    bool IsAutoStartOn() const { return autoStart_; }
    bool ForwardsFunctionKeys() const { return forwardKeys_; }
    bool IsMinimisedByButton() const { return minimisedByButton_; }
    const std::wstring& DrawnTitle() const { return drawnTitle_; }
    CShockwaveFlash* Flash() const { return flash_.get(); }
    ui::CxSkinButton* ButtonOfType(int type) const;
    CallBridge& Bridge() { return bridge_; }
    platform::SIZE MinimumSize() const { return platform::SIZE{minWidth_, minHeight_}; }
    const AutoStart& AutoStartFiles() const { return autoStartFiles_; }

    // --- the modes ---
    void Maximise();
    void Restore();
    void SetFullScreen(bool on);
    void HideToTray();

    platform::BOOL OnInitDialog() override;
    void OnPaint() override;
    platform::BOOL OnEraseBkgnd(platform::Canvas& dc) override;
    void OnSize(platform::UINT type, int cx, int cy) override;
    void OnSizing(platform::UINT side, platform::RECT* rect) override;
    void OnMove(int x, int y) override;
    platform::LRESULT OnNcHitTest(platform::POINT screen) override;
    void OnNcLButtonDown(platform::UINT hit, platform::POINT screen) override;
    platform::BOOL OnSetCursor(platform::Window* window, platform::UINT hit,
                               platform::UINT message) override;
    void OnMouseMove(platform::UINT flags, platform::POINT point) override;
    void OnSysCommand(platform::UINT id, platform::LPARAM lParam) override;
    void OnTimer(platform::UINT id) override;
    void OnHotKey(platform::UINT id, platform::UINT modifiers, platform::UINT key) override;
    void OnDestroy() override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) override;
    platform::BOOL OnControlEvent(platform::UINT controlId, int dispatchId,
                                  const std::vector<std::wstring>& args) override;
    platform::BOOL OnAmbientProperty(platform::UINT controlId, int dispatchId,
                                     int64_t* value) override;
    void OnOK() override { Closing(); }
    void OnCancel() override { Closing(); }

private:
    struct GameButton {
        std::unique_ptr<ui::CxSkinButton> button;
        size_t record; // index into the settings' gameButtons
    };

    void LayOut();
    void Closing();
    void AskAndRelogin();
    void ToggleFullScreen() { SetFullScreen(!fullScreen_); }
    void ShowSettingsMenu();
    void ToggleAutoStart();
    void AskAndClearCache();
    void SendClientInfo();
    void Relaunch();
    void EndGame() { EndDialog(platform::IDOK); }
    void ShowButtonOfType(int type, bool show);
    platform::LRESULT OnTrayNotify(platform::WPARAM wParam, platform::LPARAM lParam);
    void AddCommands();
    // The bridge's title command: the settings' title, "-", the text.
    void SetDrawnTitle(const std::wstring& title);

    app::LauncherApp& app_;
    std::vector<std::unique_ptr<platform::Bitmap>> edges_; // 8 frame pieces
    int w_[8] = {}, h_[8] = {};
    std::unique_ptr<platform::StaticCtrl> logo_;
    std::unique_ptr<platform::Bitmap> logoImage_;
    std::vector<GameButton> buttons_;
    bool forwardKeys_ = false;
    std::wstring drawnTitle_;
    platform::POINT titleOrigin_;
    platform::COLORREF titleColor_ = 0;
    platform::Font titleFont_;
    bool fullScreen_ = false;
    bool maximised_ = false;
    platform::RECT fullScreenRect_;
    platform::WINDOWPLACEMENT beforeFullScreen_;
    platform::WINDOWPLACEMENT beforeMaximise_;
    bool restoreKnown_ = false;
    int minWidth_ = 0, minHeight_ = 0;
    bool layoutReady_ = false;
    std::shared_ptr<platform::Bitmap> icon_;
    std::unique_ptr<CShockwaveFlash> flash_;
    bool minimisedByButton_ = false;
    bool hiddenToTray_ = false;
    uint32_t lastFunctionKey_ = 0;
    bool autoStart_ = false;
    AutoStart autoStartFiles_;
    platform::POINT dragPoint_; // the one remembered point of the top-band drag
    CallBridge bridge_;
};

} // namespace game
