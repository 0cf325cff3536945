#pragma once

// The intro: the package's movie config/launcher.swf over the whole screen,
// every white pixel see-through, so the movie is the launcher's shape. The
// movie drives it: it opens the settings' links ("!N"), minimises, quits,
// or ends the intro and hands over to the launcher window ("end").

#include <memory>

#include "platform/dialog.h"

namespace app {
class LauncherApp;
}

namespace game {

class CShockwaveFlash;

class CFlashDialog : public platform::Dialog {
public:
    static constexpr platform::UINT kFlashId = 500;
    // A call's name is compared by this many characters.
    static constexpr size_t kMaxCallName = 65;

    explicit CFlashDialog(app::LauncherApp& app);
    ~CFlashDialog() override;

    CShockwaveFlash* Flash() const { return flash_.get(); }

    platform::BOOL OnInitDialog() override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::BOOL OnControlEvent(platform::UINT controlId, int dispatchId,
                                  const std::vector<std::wstring>& args) override;

    // The movie's calls and commands, as the control raises them.
    void OnCall(const std::wstring& request);
    void OnCommandFromMovie(const std::wstring& command, const std::wstring& args);

private:
    void Quit();

    app::LauncherApp& app_;
    std::unique_ptr<CShockwaveFlash> flash_;
    bool leftButtonHeld_ = false;
};

} // namespace game
