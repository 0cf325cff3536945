// The launcher executable. Its branding package is appended to it (see
// launcher-pack). On a display it runs on the GTK desktop; without one it
// runs on the headless desktop, where every message box is also printed on
// stderr.

#include <clocale>
#include <memory>

#include "app/launcher_app.h"
#include "game/windows.h"
#include "platform/desktop.h"
#include "platform/headless/headless_backend.h"
#ifdef LAUNCHER_HAVE_GTK
#include "platform/gtk/gtk_backend.h"
#endif

namespace {

std::unique_ptr<platform::Backend> MakeBackend() {
#ifdef LAUNCHER_HAVE_GTK
    if (platform::GtkBackend::OpenDisplay())
        return std::make_unique<platform::GtkBackend>();
#endif
    platform::HeadlessBackend::Options options;
    options.scriptedClock = false;
    options.printMessageBoxes = true;
    options.performShell = true;
    return std::make_unique<platform::HeadlessBackend>(options);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    platform::Desktop::Install(MakeBackend());
    int rc;
    {
        app::LauncherApp launcher;
        game::AttachWindows(launcher);
        rc = launcher.Run(argc, argv);
    }
    platform::Desktop::Uninstall();
    return rc;
}
