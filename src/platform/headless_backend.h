#pragma once

// The headless desktop: a deterministic screen in process. Message boxes and
// popup menus are answered from a script and recorded; shell opens and
// process starts are recorded (and performed only when asked); on a scripted
// clock, time moves only when the script or the test moves it, and a loop
// with nothing left to do reports that instead of waiting for ever.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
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
        bool scriptedClock = true;
        // Print every message box on stderr as "[message box] CAPTION: TEXT".
        bool printMessageBoxes = false;
        // Really open links and start programs (besides recording them).
        bool performShell = false;
    };

    struct MessageBoxRecord {
        std::wstring text, caption;
        UINT style;
        Window* owner;
        int answer;
    };
    struct MenuRecord {
        std::vector<Menu::Item> items;
        int x, y;
        Window* owner;
        UINT chosen;
    };
    struct ProcessRecord {
        std::vector<std::string> argv;
        bool idlePriority;
    };

    HeadlessBackend() : HeadlessBackend(Options{}) {}
    explicit HeadlessBackend(const Options& options);

    // --- script ---
    // Runs when a message loop has nothing else to do, in queue order.
    void QueueAction(std::function<void()> action);
    bool HasActions() const { return !actions_.empty(); }
    void AnswerMessageBox(int answer) { boxAnswers_.push_back(answer); }
    // 0 dismisses the menu.
    void ChooseMenuItem(UINT id) { menuChoices_.push_back(id); }

    // --- records ---
    std::vector<MessageBoxRecord> messageBoxes;
    std::vector<MenuRecord> menus;
    std::vector<std::wstring> shellOpens;
    std::vector<ProcessRecord> processes;
    std::vector<std::pair<Window*, BOOL>> flashes;
    std::vector<std::pair<DWORD, TrayIconData>> trayOperations;

    // --- Backend ---
    SIZE ScreenSize() override { return options_.screen; }
    RECT WorkArea() override { return options_.workArea; }
    uint64_t NowMs() override;
    bool SetClock(uint64_t ms) override;
    bool WaitForEvents(int timeoutMs) override;
    void Wake() override;
    int ShowMessageBox(Window* owner, const std::wstring& text, const std::wstring& caption,
                       UINT style) override;
    UINT TrackPopupMenu(const Menu& menu, UINT flags, int x, int y, Window* owner) override;
    bool ShellOpen(const std::wstring& target) override;
    bool StartProcess(const std::vector<std::string>& argv, bool idlePriority) override;
    void TrayIcon(DWORD operation, const TrayIconData& data) override;
    void FlashWindow(Window* window, BOOL invert) override;

    Options& options() { return options_; }

private:
    Options options_;
    uint64_t clock_ = 0;
    uint64_t realStart_;
    std::deque<std::function<void()>> actions_;
    std::deque<int> boxAnswers_;
    std::deque<UINT> menuChoices_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
};

// Starts a program with an argument vector, detached, never through a shell.
bool SpawnDetached(const std::vector<std::string>& argv, bool idlePriority);

} // namespace platform
