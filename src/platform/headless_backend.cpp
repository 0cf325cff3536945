#include "platform/headless_backend.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text.h"

// Passed to posix_spawnp so the started program inherits this process's environment.
extern char** environ;

namespace platform {
namespace {

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

HeadlessBackend::HeadlessBackend(const Options& options)
    : options_(options), realStart_(SteadyMs()) {}

uint64_t HeadlessBackend::NowMs() {
    // Real mode counts from construction: built at steady 5000 and asked at 5250, this gives 250.
    return options_.scriptedClock ? clock_ : SteadyMs() - realStart_;
}

bool HeadlessBackend::SetClock(uint64_t ms) {
    if (!options_.scriptedClock)
        return false;
    // The clock never goes back: SetClock(100) then SetClock(50) leaves 100, yet both calls return
    // true.
    if (ms > clock_)
        clock_ = ms;
    return true;
}

void HeadlessBackend::QueueAction(std::function<void()> action) {
    actions_.push_back(std::move(action));
}

// A queued action runs before any waiting and before the lock is taken, so the action may call
// Wake without deadlocking; true tells the loop to come round again.
bool HeadlessBackend::WaitForEvents(int timeoutMs) {
    if (!actions_.empty()) {
        auto action = std::move(actions_.front());
        actions_.pop_front();
        action();
        return true;
    }
    std::unique_lock<std::mutex> guard(lock_);
    if (options_.scriptedClock) {
        // Only another thread can still bring something: a short real wait
        // for it, then the loop is told it can never end.
        wake_.wait_for(guard, std::chrono::milliseconds(200), [this] { return woken_; });
        // False here means nothing woke the loop within 200 ms.
        bool woken = woken_;
        woken_ = false;
        return woken;
    }
    // With a real clock the result is true whether the wait was woken or timed out.
    if (timeoutMs < 0)
        wake_.wait(guard, [this] { return woken_; });
    else
        wake_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return woken_; });
    // Cleared so the next wait needs a fresh Wake.
    woken_ = false;
    return true;
}

void HeadlessBackend::Wake() {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock, so a Wake before the wait begins is not lost: the wait's predicate
    // already sees true.
    woken_ = true;
    wake_.notify_all();
}

int HeadlessBackend::ShowMessageBox(Window* owner, const std::wstring& text,
                                    const std::wstring& caption, UINT style) {
    if (options_.printMessageBoxes) {
        std::fprintf(stderr, "[message box] %s: %s\n", text::WideToUtf8(caption).c_str(),
                     text::WideToUtf8(text).c_str());
        std::fflush(stderr);
    }
    int answer;
    // Scripted answers are used in queue order, one per box.
    if (!boxAnswers_.empty()) {
        answer = boxAnswers_.front();
        boxAnswers_.pop_front();
    } else {
        // Nobody answered: a plain message is acknowledged, a question cancelled.
        switch (style & MB_TYPEMASK) {
        case MB_OK:
            answer = IDOK;
            break;
        case MB_YESNO:
            answer = IDNO;
            break;
        case MB_ABORTRETRYIGNORE:
            answer = IDABORT;
            break;
        // Any other button set gets IDCANCEL; for example MB_YESNO | MB_ICONQUESTION masks to
        // MB_YESNO and gets IDNO instead.
        default:
            answer = IDCANCEL;
            break;
        }
    }
    messageBoxes.push_back(MessageBoxRecord{text, caption, style, owner, answer});
    return answer;
}

UINT HeadlessBackend::TrackPopupMenu(const Menu& menu, UINT, int x, int y, Window* owner) {
    // With no scripted choice, 0 is returned and recorded, which counts as dismissing the menu;
    // the flags are ignored.
    UINT chosen = 0;
    if (!menuChoices_.empty()) {
        chosen = menuChoices_.front();
        menuChoices_.pop_front();
    }
    menus.push_back(MenuRecord{menu.Items(), x, y, owner, chosen});
    return chosen;
}

bool HeadlessBackend::ShellOpen(const std::wstring& target) {
    shellOpens.push_back(target);
    // Recorded either way; when not performed the open still reports success.
    if (!options_.performShell)
        return true;
    return SpawnDetached({"xdg-open", text::WideToUtf8(target)}, false);
}

bool HeadlessBackend::StartProcess(const std::vector<std::string>& argv, bool idlePriority) {
    processes.push_back(ProcessRecord{argv, idlePriority});
    if (!options_.performShell)
        return true;
    return SpawnDetached(argv, idlePriority);
}

void HeadlessBackend::TrayIcon(DWORD operation, const TrayIconData& data) {
    trayOperations.emplace_back(operation, data);
}

void HeadlessBackend::FlashWindow(Window* window, BOOL invert) {
    flashes.emplace_back(window, invert);
}

// The child is started through an intermediate process that exits at once,
// so the program runs on its own (reparented) and leaves no zombie here.
bool SpawnDetached(const std::vector<std::string>& argv, bool idlePriority) {
    if (argv.empty())
        return false;
    // The pointers point into argv's own strings and are built before fork, so the child uses the
    // same vector.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        // No terminal: a session of its own and standard streams on /dev/null.
        setsid();
        // Niceness 19 set here is inherited by the program that is spawned next.
        if (idlePriority)
            setpriority(PRIO_PROCESS, 0, 19);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        pid_t child;
        int rc = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
        // The intermediate leaves by _exit, with 127 when the spawn failed.
        _exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    // Reaping the intermediate leaves the program reparented; success means only that it was
    // spawned, not how it ends.
    waitpid(middle, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
