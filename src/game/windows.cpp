/*
 * Gives the application three callbacks, each of which builds one dialog, runs it modally and
 * returns its result as an int. Each dialog is a local of its lambda, so every run makes a fresh
 * one. WindowName classifies a window by its dynamic type.
 */
#include "game/windows.h"

#include "app/launcher_app.h"
#include "game/flash_dialog.h"
#include "game/game_dialog.h"
#include "ui/launcher_dlg.h"

namespace game {

void AttachWindows(app::LauncherApp& app) {
    // The lambdas capture app by reference, so app must outlive every call to them.
    app.runIntroWindow = [&app] {
        platform::Scoped<CFlashDialog> dialog(app);
        return static_cast<int>(dialog.DoModal());
    };
    app.runLauncherWindow = [&app] {
        platform::Scoped<ui::CLauncherTranslucentDlg> dialog(app);
        return static_cast<int>(dialog.DoModal());
    };
    app.runGameWindow = [&app] {
        platform::Scoped<CGameDialog> dialog(app);
        return static_cast<int>(dialog.DoModal());
    };
}

std::string WindowName(platform::Window* window) {
    // The game dialog is tested first, so a window that derives from more than one of these
    // classes takes the first match.
    if (dynamic_cast<CGameDialog*>(window))
        return "game";
    if (dynamic_cast<CFlashDialog*>(window))
        return "intro";
    if (dynamic_cast<ui::CLauncherTranslucentDlg*>(window))
        return "launcher";
    return {};
}

} // namespace game
