#pragma once

// What differs between the headless desktop and a real one. The window
// system itself (windows, messages, painting, composition, input routing)
// is the same for both; a backend supplies the screen, the clock, waiting
// for events, and the system's own dialogs and services.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/constants.h"

namespace platform {

class Menu;
class Window;

struct TrayIconData {
    Window* window = nullptr;
    UINT id = 0;
    UINT flags = 0;
    UINT callbackMessage = 0;
    std::wstring tip;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual SIZE ScreenSize() = 0;
    virtual RECT WorkArea() = 0;
    virtual uint64_t NowMs() = 0;
    // Moves a scripted clock to `ms`; false for a real clock.
    virtual bool SetClock(uint64_t /*ms*/) { return false; }
    // Waits up to timeoutMs (-1: no limit) for input or a Wake; input is fed
    // to the desktop from here. False when nothing can ever arrive (a
    // scripted desktop with nothing left to do).
    virtual bool WaitForEvents(int timeoutMs) = 0;
    // Ends a WaitForEvents early; any thread.
    virtual void Wake() = 0;

    // A top-level window was shown, hidden, moved or repainted.
    virtual void WindowChanged(Window*) {}
    virtual void WindowDestroyed(Window*) {}

    virtual int ShowMessageBox(Window* owner, const std::wstring& text, const std::wstring& caption,
                               UINT style) = 0;
    virtual UINT TrackPopupMenu(const Menu& menu, UINT flags, int x, int y, Window* owner) = 0;
    virtual bool ShellOpen(const std::wstring& target) = 0;
    // Starts a program with an argument vector; idle priority when asked.
    virtual bool StartProcess(const std::vector<std::string>& argv, bool idlePriority) = 0;
    virtual void TrayIcon(DWORD operation, const TrayIconData& data) = 0;
    virtual void FlashWindow(Window* window, BOOL invert) = 0;
    virtual void HotKeyRegistered(Window*, int /*id*/, UINT /*modifiers*/, UINT /*key*/,
                                  bool /*on*/) {}
};

} // namespace platform
