/*
 * The headless desktop's backend. The loop's events come from queued scripted actions, an eventfd
 * that Wake signals, and watched file descriptors. Time is real or scripted, and a watchdog ends
 * waits on outstanding work that brings nothing. Message boxes, popup menus, hot keys, shell
 * opens, processes, tray operations and flashes are recorded rather than shown. Answers come from
 * queues filled beforehand, or from fixed defaults.
 */
#include "platform/headless/headless_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/desktop.h"
#include "platform/headless/compositor.h"
#include "platform/text.h"

extern char** environ;

namespace platform {
namespace {

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

// lastArrival_ starts at the construction time, so the watchdog's first quiet span is measured
// from there.
HeadlessBackend::HeadlessBackend(const Options& options)
    : options_(options), realStart_(SteadyMs()), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      lastArrival_(realStart_) {}

HeadlessBackend::~HeadlessBackend() {
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

uint64_t HeadlessBackend::NowMs() {
    // A scripted clock moves only through SetClock; a real one counts milliseconds since
    // construction.
    return options_.scriptedClock ? clock_ : SteadyMs() - realStart_;
}

bool HeadlessBackend::SetClock(uint64_t ms) {
    if (!options_.scriptedClock)
        return false;
    // The scripted clock never goes backwards: an earlier time is ignored, yet still reported as
    // accepted.
    if (ms > clock_)
        clock_ = ms;
    return true;
}

void HeadlessBackend::QueueAction(std::function<void()> action) {
    actions_.push_back(std::move(action));
}

bool HeadlessBackend::Poll(int timeoutMs) {
    std::vector<pollfd> fds;
    // The wake descriptor is always entry 0; watched descriptors follow, so entries from 1 on are
    // watches.
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    for (const auto& [fd, events] : watches_)
        fds.push_back(pollfd{fd, events, 0});
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    // A timeout or a poll error counts as no arrival and leaves lastArrival_ as it was.
    if (n <= 0)
        return false;
    if (fds[0].revents) {
        uint64_t count;
        // The descriptor is non-blocking, so the drain stops once the counter reads empty.
        while (read(wakeFd_, &count, sizeof count) > 0) {
        }
    }
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents && host_)
            host_->FdReady(fds[i].fd, fds[i].revents);
    lastArrival_ = SteadyMs();
    return true;
}

bool HeadlessBackend::WaitForEvents(int timeoutMs, bool workOutstanding) {
    // One queued action runs per call, before any descriptor is looked at.
    if (!actions_.empty()) {
        auto action = std::move(actions_.front());
        actions_.pop_front();
        action();
        lastArrival_ = SteadyMs();
        return true;
    }
    // On a real clock the poll waits out the timeout, and the loop is always told to go on.
    if (!options_.scriptedClock) {
        Poll(timeoutMs);
        return true;
    }
    // Something may have come in since the loop last looked.
    if (Poll(0))
        return true;
    // Scripted time with nothing arrived and no outstanding work: false tells the loop nothing
    // more will come.
    if (!workOutstanding)
        return false;
    // Outstanding work brings something later: wait for it for real, and let
    // scripted time follow real time to the next timer meanwhile.
    for (;;) {
        uint64_t now = SteadyMs();
        uint64_t quiet = now - lastArrival_;
        if (quiet >= static_cast<uint64_t>(options_.watchdogMs)) {
            std::fprintf(stderr,
                         "headless desktop: outstanding work brought nothing for %d ms; "
                         "the loop gives up\n",
                         options_.watchdogMs);
            std::fflush(stderr);
            lastArrival_ = now;
            return false;
        }
        int left = static_cast<int>(options_.watchdogMs - quiet);
        // Without a timeout the wait goes in slices of at most 100 ms so the watchdog is checked
        // between them. For example, watchdogMs 5000 and quiet 4950 give a slice of 50.
        int slice = timeoutMs < 0 ? std::min(left, 100) : std::min(left, timeoutMs);
        if (Poll(slice))
            return true;
        // A full slice of timeoutMs means the next timer is due, so scripted time jumps by it. For
        // example, timeoutMs 30 with plenty of watchdog left advances the clock by 30 and returns.
        if (timeoutMs >= 0 && slice == timeoutMs) {
            SetClock(clock_ + static_cast<uint64_t>(timeoutMs));
            return true;
        }
    }
}

void HeadlessBackend::Wake() {
    uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written; // a full counter already wakes
}

void HeadlessBackend::WindowChanged(Window* window, unsigned changes, const RECT&) {
    // Change bits accumulate per window and are never cleared here.
    changes_[window->Handle().Packed()] |= changes;
}

unsigned HeadlessBackend::ChangesOf(WindowHandle window) const {
    auto it = changes_.find(window.Packed());
    return it == changes_.end() ? 0 : it->second;
}

bool HeadlessBackend::WatchFd(int fd, short events) {
    if (fd < 0)
        return false;
    // Watching the same descriptor again replaces its events.
    watches_[fd] = events;
    return true;
}

void HeadlessBackend::UnwatchFd(int fd) {
    watches_.erase(fd);
}

std::unique_ptr<Bitmap> HeadlessBackend::Screenshot() {
    Desktop& desktop = Desktop::Get();
    // Pending paints go first so the composed surfaces are current.
    desktop.PaintPending();
    return ComposeScreen(desktop.TopLevels(), options_.screen, options_.background);
}

bool HeadlessBackend::WriteScreenshot(const std::string& path) {
    return Screenshot()->SavePng(path);
}

void HeadlessBackend::BeginMessageBox(const MessageBoxRequest& request,
                                      std::function<void(int)> done) {
    if (options_.printMessageBoxes) {
        std::fprintf(stderr, "[message box] %s: %s\n", text::WideToUtf8(request.caption).c_str(),
                     text::WideToUtf8(request.text).c_str());
        std::fflush(stderr);
    }
    int answer;
    // Queued answers are used in order, one per box.
    if (!boxAnswers_.empty()) {
        answer = boxAnswers_.front();
        boxAnswers_.pop_front();
    } else {
        // Nobody answered: a plain message is acknowledged, a question cancelled.
        switch (request.style & MB_TYPEMASK) {
        case MB_OK:
            answer = IDOK;
            break;
        case MB_YESNO:
            answer = IDNO;
            break;
        case MB_ABORTRETRYIGNORE:
            answer = IDABORT;
            break;
        default:
            answer = IDCANCEL;
            break;
        }
    }
    // The record is made before done runs, and done runs before this returns.
    messageBoxes.push_back(
        MessageBoxRecord{request.text, request.caption, request.style, request.owner, answer});
    done(answer);
}

void HeadlessBackend::BeginPopupMenu(const PopupMenuRequest& request,
                                     std::function<void(UINT)> done) {
    // With no queued choice the answer is 0, no item chosen.
    UINT chosen = 0;
    if (!menuChoices_.empty()) {
        chosen = menuChoices_.front();
        menuChoices_.pop_front();
    }
    menus.push_back(MenuRecord{request.items, request.x, request.y, request.owner, chosen});
    done(chosen);
}

bool HeadlessBackend::RegisterHotKey(int id, UINT modifiers, UINT key) {
    // Only taken_ is checked. Two ids may share one combination, and PressHotKey then fires the
    // smallest id.
    for (const HotKeyRecord& t : taken_)
        if (t.modifiers == modifiers && t.key == key)
            return false;
    hotKeys[id] = HotKeyRecord{modifiers, key};
    return true;
}

void HeadlessBackend::UnregisterHotKey(int id) {
    hotKeys.erase(id);
}

bool HeadlessBackend::PressHotKey(UINT modifiers, UINT key) {
    for (const auto& [id, h] : hotKeys)
        if (h.modifiers == modifiers && h.key == key) {
            if (host_)
                host_->HotKeyPressed(id);
            return true;
        }
    return false;
}

void HeadlessBackend::ClickTray(UINT id, UINT mouseMessage) {
    if (host_)
        host_->TrayEvent(id, mouseMessage);
}

bool HeadlessBackend::ShellOpen(const std::wstring& target) {
    shellOpens.push_back(target);
    // The request is recorded either way; with performShell off it succeeds without running
    // anything.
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

bool HeadlessBackend::TrayIcon(DWORD operation, const TrayIconData& data) {
    // Without a tray the operation fails and is not recorded.
    if (!options_.trayAvailable)
        return false;
    trayOperations.emplace_back(operation, data);
    return true;
}

void HeadlessBackend::FlashWindow(Window* window, BOOL invert) {
    flashes.emplace_back(window, invert);
}

// The child is started through an intermediate process that exits at once,
// so the program runs on its own (reparented) and leaves no zombie here.
bool SpawnDetached(const std::vector<std::string>& argv, bool idlePriority) {
    if (argv.empty())
        return false;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Only this middle process is waited for; the program it starts is reparented once it exits.
    pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        // No terminal: a session of its own and standard streams on /dev/null.
        setsid();
        // Niceness 19 is set in the middle process, and the spawned program inherits it.
        if (idlePriority)
            setpriority(PRIO_PROCESS, 0, 19);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 0 to 2 are reopened on /dev/null: input read-only, output and error
        // write-only.
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        pid_t child;
        int rc = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
        // The middle process exits with 0 only if the spawn succeeded; _exit skips the exit
        // handlers of this forked copy.
        _exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    waitpid(middle, &status, 0);
    // True means the program was started; its own exit status is never seen.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
