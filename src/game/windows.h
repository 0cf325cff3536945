#pragma once

// Attaches the windows of the game and launcher libraries to the
// application object, which runs them in its window order.

#include <string>

namespace app {
class LauncherApp;
}

namespace platform {
class Window;
}

namespace game {

void AttachWindows(app::LauncherApp& app);
// "intro", "launcher" or "game" for those windows; empty for any other.
std::string WindowName(platform::Window* window);

} // namespace game
