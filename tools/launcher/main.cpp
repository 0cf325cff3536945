// The launcher executable. Its branding package is appended to it (see
// launcher-pack). Without a display it runs on the headless desktop, where
// every message box is also printed on stderr.

#include <clocale>
#include <memory>

#include "app/launcher_app.h"
#include "game/windows.h"
#include "platform/desktop.h"
#include "platform/headless/headless_backend.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    platform::HeadlessBackend::Options options;
    options.scriptedClock = false;
    options.printMessageBoxes = true;
    options.performShell = true;
    platform::Desktop::Install(std::make_unique<platform::HeadlessBackend>(options));
    int rc;
    {
        app::LauncherApp launcher;
        game::AttachWindows(launcher);
        rc = launcher.Run(argc, argv);
    }
    platform::Desktop::Uninstall();
    return rc;
}
