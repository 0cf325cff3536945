#include "game/windows.h"

#include "app/launcher_app.h"
#include "game/game_dialog.h"

namespace game {

void AttachWindows(app::LauncherApp& app) {
    app.runGameWindow = [&app] {
        platform::Scoped<CGameDialog> dialog(app);
        return static_cast<int>(dialog.DoModal());
    };
}

std::string WindowName(platform::Window* window) {
    if (dynamic_cast<CGameDialog*>(window))
        return "game";
    return {};
}

} // namespace game
