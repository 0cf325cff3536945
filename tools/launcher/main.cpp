// The launcher executable. Its branding package is appended to it (see
// launcher-pack). On a display it runs on the GTK desktop, where the Flash
// control's log (Ruffle's traces, the watchdog, the socket bridge) goes to
// stderr; without one it runs on the headless desktop, where every message
// box is also printed on stderr.

#include <clocale>
#include <cstdio>
#include <memory>

#include "app/launcher_app.h"
#include "game/windows.h"
#include "platform/desktop.h"
#include "platform/flash/flash_player.h"
#include "platform/headless/headless_backend.h"
#ifdef LAUNCHER_HAVE_GTK
#include "platform/gtk/gtk_backend.h"
#endif

namespace {

std::unique_ptr<platform::Backend> MakeBackend() {
#ifdef LAUNCHER_HAVE_GTK
    if (platform::GtkBackend::OpenDisplay()) {
        platform::FlashPlayer::SetLogSink([](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        });
        return std::make_unique<platform::GtkBackend>();
    }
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
    platform::FlashPlayer::SetLogSink(nullptr);
    return rc;
}
