#pragma once

// The headless desktop: a deterministic screen in process. Message boxes and
// popup menus are answered from a script at once and recorded; shell opens
// and process starts are recorded (and performed only when asked); hot keys
// and tray clicks are injected by the test; the screen is composed into an
// image on demand.
//
// On a scripted clock, time moves only when the script or the test moves it,
// and a loop with nothing left to do (no script, nothing queued, no due
// timer, no outstanding work) is told that nothing can happen instead of
// waiting for ever. While work is outstanding the loop waits for it for
// real, moving the scripted clock along to the next timer as real time
// passes, and a watchdog fails loudly when nothing arrives for too long.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/menu.h"

namespace platform {

class HeadlessBackend : public Backend {
public:
    struct Options {
        SIZE screen{1280, 800};
        RECT workArea{0, 0, 1280, 760};
        COLORREF background = RGB(58, 110, 165);
        bool scriptedClock = true;
        // Print every message box on stderr as "[message box] CAPTION: TEXT".
        bool printMessageBoxes = false;
        // Really open links and start programs (besides recording them).
        bool performShell = false;
        // How long outstanding work may bring nothing before a scripted loop gives up.
        int watchdogMs = 60000;
        // The system has a tray to show icons in.
        bool trayAvailable = true;
    };

    struct MessageBoxRecord {
        std::wstring text, caption;
        UINT style;
        WindowHandle owner;
        int answer;
    };
    struct MenuRecord {
        std::vector<Menu::Item> items;
        int x, y;
        WindowHandle owner;
        UINT chosen;
    };
    struct ProcessRecord {
        std::vector<std::string> argv;
        bool idlePriority;
    };
    struct HotKeyRecord {
        UINT modifiers;
        UINT key;
    };

    HeadlessBackend() : HeadlessBackend(Options{}) {}
    explicit HeadlessBackend(const Options& options);
    ~HeadlessBackend() override;

    // --- script ---
    // Runs when a message loop has nothing else to do, in queue order.
    void QueueAction(std::function<void()> action);
    bool HasActions() const { return !actions_.empty(); }
    void AnswerMessageBox(int answer) { boxAnswers_.push_back(answer); }
    // 0 dismisses the menu.
    void ChooseMenuItem(UINT id) { menuChoices_.push_back(id); }
    // The system key combination that another program holds already.
    void TakeHotKey(UINT modifiers, UINT key) { taken_.push_back(HotKeyRecord{modifiers, key}); }

    // --- injected system input ---
    // A key pressed with exactly these modifiers, as the system sees it:
    // true when it was a registered hot key (which then fires).
    bool PressHotKey(UINT modifiers, UINT key);
    // A click on a tray icon.
    void ClickTray(UINT id, UINT mouseMessage);

    // --- records ---
    std::vector<MessageBoxRecord> messageBoxes;
    std::vector<MenuRecord> menus;
    std::vector<std::wstring> shellOpens;
    std::vector<ProcessRecord> processes;
    std::vector<std::pair<Window*, BOOL>> flashes;
    std::vector<std::pair<DWORD, TrayIconData>> trayOperations;
    std::map<int, HotKeyRecord> hotKeys; // registered, by id
    // What the window system said changed, accumulated per window.
    unsigned ChangesOf(WindowHandle window) const;
    void ClearChanges() { changes_.clear(); }
    Window* activeWindow = nullptr;

    // The screen as it looks now.
    std::unique_ptr<Bitmap> Screenshot();
    bool WriteScreenshot(const std::string& path);

    // --- Backend ---
    SIZE ScreenSize() override { return options_.screen; }
    RECT WorkArea() override { return options_.workArea; }
    uint64_t NowMs() override;
    bool SetClock(uint64_t ms) override;
    bool WaitForEvents(int timeoutMs, bool workOutstanding) override;
    void Wake() override;
    void WindowChanged(Window* window, unsigned changes, const RECT& dirty) override;
    void ActiveWindowChanged(Window* window) override { activeWindow = window; }
    bool WatchFd(int fd, short events) override;
    void UnwatchFd(int fd) override;
    void BeginMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override;
    void BeginPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> done) override;
    bool ShellOpen(const std::wstring& target) override;
    bool StartProcess(const std::vector<std::string>& argv, bool idlePriority) override;
    bool TrayIcon(DWORD operation, const TrayIconData& data) override;
    void FlashWindow(Window* window, BOOL invert) override;
    bool RegisterHotKey(int id, UINT modifiers, UINT key) override;
    void UnregisterHotKey(int id) override;

    Options& options() { return options_; }

private:
    // Waits for a wake-up or a watched descriptor, up to timeoutMs (-1: no
    // limit); true when something arrived.
    bool Poll(int timeoutMs);

    Options options_;
    uint64_t clock_ = 0;
    uint64_t realStart_;
    std::deque<std::function<void()>> actions_;
    std::deque<int> boxAnswers_;
    std::deque<UINT> menuChoices_;
    std::vector<HotKeyRecord> taken_;
    std::map<int, short> watches_;
    std::map<uint64_t, unsigned> changes_;
    int wakeFd_ = -1;
    uint64_t lastArrival_ = 0; // real time something last came in
};

// Starts a program with an argument vector, detached, never through a shell.
bool SpawnDetached(const std::vector<std::string>& argv, bool idlePriority);

} // namespace platform
