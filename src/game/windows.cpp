#include "game/windows.h"

#include "app/launcher_app.h"

namespace game {

void AttachWindows(app::LauncherApp&) {}

std::string WindowName(platform::Window*) {
    return {};
}

} // namespace game
