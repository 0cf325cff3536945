// launcher-sim: runs the real launcher (every window that exists) in this
// process on the headless desktop with the real clock, prints one line per
// event, takes screenshots, and drives the windows from an autopilot file.
//
//   launcher-sim --package FILE [--arg TEXT] [--shots DIR] [--autopilot FILE]
//                [--timeout SECONDS] [--clock]
//
// With --clock every event line starts with the milliseconds since the start.
// Event lines: "window open NAME", "window close NAME", "status TEXT",
// "message box CAPTION: TEXT -> ANSWER", "shell open URL",
// "process start ARGV...", "movie log TEXT", "navigate URL", "exit CODE".
//
// Autopilot steps, one a line ('#' starts a comment):
//   wait window NAME [SECONDS]    a window NAME is open
//   wait line TEXT [SECONDS]      an event line (after the last one waited for) contains TEXT
//   click X Y | rclick X Y        a click on the screen
//   click NAME X Y                a click relative to that window
//   follow TEXT                   a click on the first link of a web page whose address holds TEXT
//   key KEYNAME                   Return, Escape, Home, F1..F12, a letter or digit
//   hotkey KEYNAME                the key pressed as the system sees it (a registered hot key)
//   tray left|right|double        a click on the tray icon
//   answer ok|cancel              the answer for the next message box
//   sleep MS | shot NAME | quit
// Exit status: 0 when the autopilot reached its end or the launcher ended by
// itself, 2 when a step or the whole run timed out, 1 on a usage error.

#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/launcher_app.h"
#include "app/update_dlg.h"
#include "game/windows.h"
#include "platform/desktop.h"
#include "platform/flash/flash_player.h"
#include "platform/flash/movie_script.h"
#include "platform/headless/headless_backend.h"
#include "platform/text.h"
#include "platform/web/headless_web_browser.h"

using namespace platform;

namespace {

using Clock = std::chrono::steady_clock;

// Returns 1, the exit status the header gives for a usage error.
int Usage() {
    std::fprintf(stderr, "usage: launcher-sim --package FILE [--arg TEXT] [--shots DIR] "
                         "[--autopilot FILE] [--timeout SECONDS] [--clock]\n");
    return 1;
}

// The name a top-level window goes by in the event lines; empty for windows
// that are parts of another (companions, tooltips).
std::string WindowName(Window* w) {
    // The loading dialog is matched here first and named "loading"; every other window is named by
    // game::WindowName.
    if (dynamic_cast<app::UpdateDlg*>(w))
        return "loading";
    return game::WindowName(w);
}

// One autopilot line that split into at least one word; line is its 1-based number in the file,
// quoted by Fail.
struct Step {
    int line = 0;
    std::vector<std::string> words;
};

// Gives 0 for a name it does not know, which the key and hotkey steps treat as a failure. The
// fixed names are tried first, then F1..F12 ("F5" gives atoi("5") = 5, so VK_F1 + 4), then a
// single letter or digit upper-cased, so "a" and "A" both give 'A'. "F" alone skips the
// function-key branch (size < 2) and becomes 'F'; "F13" and "Fx" give 0.
int KeyCode(const std::string& name) {
    static const std::map<std::string, int> names = {{"Return", VK_RETURN}, {"Enter", VK_RETURN},
                                                     {"Escape", VK_ESCAPE}, {"Home", VK_HOME},
                                                     {"Space", VK_SPACE},   {"Tab", VK_TAB}};
    auto it = names.find(name);
    if (it != names.end())
        return it->second;
    if (name.size() >= 2 && name[0] == 'F') {
        int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 12)
            return VK_F1 + n - 1;
    }
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::toupper(static_cast<unsigned char>(name[0]));
    return 0;
}

// A headless backend that prints an event line from each override before or after deferring to
// HeadlessBackend, and advances the autopilot from WaitForEvents.
class Simulator : public HeadlessBackend {
public:
    // deadline is the absolute end of the whole run, checked on every Drive.
    Simulator(const Options& options, std::string shots, std::deque<Step> steps,
              Clock::time_point deadline)
        : HeadlessBackend(options), shots_(std::move(shots)), steps_(std::move(steps)),
          deadline_(deadline) {}

    // Only meaningful once stopped is true; main uses 0 otherwise.
    int result = 0;       // the program's exit status
    bool stopped = false; // the run was ended from here

    // Set by main after construction; started is the zero of the --clock offsets.
    bool clock = false;
    Clock::time_point started = Clock::now();

    // Every event line passes here. It is flushed at once so a reader of the pipe sees it live,
    // and appended to lines_ without the time prefix, so "wait line" matches the bare text.
    void Print(const std::string& line) {
        if (clock)
            std::printf("%6lld ms  ", static_cast<long long>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(
                                              Clock::now() - started)
                                              .count()));
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        lines_.push_back(line);
    }

    // Called by main once launcher.Run has returned; without --shots nothing is written.
    void Finish() {
        if (!shots_.empty())
            WriteScreenshot(shots_ + "/final.png");
    }

    // --- what the window system tells the desktop ---
    void WindowChanged(Window* w, unsigned changes, const RECT& dirty) override {
        // The backend's own handling runs before any event line is printed.
        HeadlessBackend::WindowChanged(w, changes, dirty);
        std::string name = WindowName(w);
        // Unnamed windows print no lines and are never tracked in open_.
        if (name.empty())
            return;
        uint64_t key = w->Handle().Packed();
        // A window is reported open once per handle: hiding and showing it again prints nothing,
        // because open_ keeps it until it is destroyed.
        if ((changes & kChangeVisibility) && w->IsShown() && !open_.count(key)) {
            open_[key] = name;
            Print("window open " + name);
            // The screenshot of a new window is deferred by 500 ms and taken in Drive once due;
            // entries are appended in time order, so Drive only needs to look at the front.
            pendingShots_.push_back({Clock::now() + std::chrono::milliseconds(500), name});
        }
        // The status is re-read on every change of the loading window and printed only when it
        // differs from the last one printed, so repaints do not repeat lines.
        if (auto* loading = dynamic_cast<app::UpdateDlg*>(w)) {
            std::string status = text::WideToUtf8(loading->StatusText());
            if (status != lastStatus_) {
                lastStatus_ = status;
                Print("status " + status);
            }
        }
    }
    void WindowDestroyed(Window* w) override {
        HeadlessBackend::WindowDestroyed(w);
        // Only windows recorded as open print a close line; erasing the entry is what lets "wait
        // window" stop matching them.
        auto it = open_.find(w->Handle().Packed());
        if (it != open_.end()) {
            Print("window close " + it->second);
            open_.erase(it);
        }
    }
    void BeginMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override {
        int answer = 0;
        // The answer is collected through a local callback, printed by name (1 "ok", 2 "cancel",
        // up to 7 "no") or as a number outside 1..7, and then passed on to done.
        HeadlessBackend::BeginMessageBox(request, [&](int a) { answer = a; });
        static const char* names[] = {"", "ok", "cancel", "abort", "retry", "ignore", "yes", "no"};
        Print("message box " + text::WideToUtf8(request.caption) + ": " +
              text::WideToUtf8(request.text) + " -> " +
              (answer >= 1 && answer <= 7 ? names[answer] : std::to_string(answer)));
        done(answer);
    }
    bool ShellOpen(const std::wstring& target) override {
        // Printed before the backend acts, so the line appears even when the open fails.
        Print("shell open " + text::WideToUtf8(target));
        return HeadlessBackend::ShellOpen(target);
    }
    bool StartProcess(const std::vector<std::string>& argv, bool idle) override {
        std::string line = "process start";
        for (const std::string& a : argv)
            line += " " + a;
        // The argv words are joined with single spaces, so an argument containing spaces cannot be
        // told apart in the line.
        Print(line);
        return HeadlessBackend::StartProcess(argv, idle);
    }

    // The autopilot moves on whenever the loop waits.
    bool WaitForEvents(int timeoutMs, bool work) override {
        Drive();
        int slice = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);
        return HeadlessBackend::WaitForEvents(slice, work);
    }

private:
    // Only the first call counts: a later timeout after the autopilot ended changes neither result
    // nor posts a second quit.
    void Stop(int code) {
        if (stopped)
            return;
        stopped = true;
        result = code;
        Desktop::Get().PostQuit(code);
    }

    // Every autopilot failure ends the run with status 2, after the step's words and up to the
    // last 15 event lines go to stderr.
    void Fail(const Step& step, const std::string& why) {
        std::string text;
        for (const std::string& w : step.words)
            text += w + " ";
        std::fprintf(stderr, "launcher-sim: autopilot line %d (%s) %s; the last events:\n",
                     step.line, text.c_str(), why.c_str());
        size_t from = lines_.size() > 15 ? lines_.size() - 15 : 0;
        for (size_t i = from; i < lines_.size(); ++i)
            std::fprintf(stderr, "  %s\n", lines_[i].c_str());
        Stop(2);
    }

    // Searches the names in open_, so a window that is open but hidden still counts; any of
    // several windows with the same name matches.
    bool WindowOpen(const std::string& name) const {
        for (const auto& [key, n] : open_)
            if (n == name)
                return true;
        return false;
    }

    size_t TrayIconsShown() const { return Desktop::Get().TrayIcons().size(); }

    // A link of a shown web page whose address holds `part`.
    static bool FindLinkIn(Window* w, const std::string& part, POINT* p) {
        if (!w->IsWindowVisible())
            return false;
        if (auto* web = dynamic_cast<HeadlessWebBrowser*>(w->GetControlUnknown()))
            if (web->FindLink(part, p))
                return true;
        for (Window* child : w->Children())
            if (FindLinkIn(child, part, p))
                return true;
        return false;
    }
    bool FindLink(const std::string& part, POINT* p) const {
        for (Window* w : Desktop::Get().TopLevels())
            if (FindLinkIn(w, part, p))
                return true;
        return false;
    }

    // Unlike WindowOpen this looks at the live top-level windows and only at those shown now.
    Window* FindWindow(const std::string& name) const {
        for (Window* w : Desktop::Get().TopLevels())
            if (w->IsShown() && WindowName(w) == name)
                return w;
        return nullptr;
    }

    // Each call first writes the due screenshots, then checks the run deadline, then runs steps.
    void Drive() {
        if (stopped)
            return;
        Clock::time_point now = Clock::now();
        while (!pendingShots_.empty() && pendingShots_.front().first <= now) {
            if (!shots_.empty()) {
                char name[300];
                // Screenshots are numbered in the order they are taken, e.g. "DIR/02-loading.png";
                // snprintf cuts paths longer than the 300-character buffer.
                std::snprintf(name, sizeof name, "%s/%02d-%s.png", shots_.c_str(), ++shotCount_,
                              pendingShots_.front().second.c_str());
                WriteScreenshot(name);
            }
            pendingShots_.pop_front();
        }
        if (now >= deadline_) {
            std::fprintf(stderr, "launcher-sim: the run timed out\n");
            Stop(2);
            return;
        }
        // Runs as many steps as finish at once; a step still waiting, or one that failed, ends
        // this call until the next wait. With an empty autopilot nothing runs and the launcher
        // goes on until it ends or the deadline passes.
        while (!steps_.empty() && !stopped) {
            Step& step = steps_.front();
            if (!Run(step, now))
                return; // waiting
            steps_.pop_front();
            // Resetting this makes the next step's time limit count from its own first run.
            stepStarted_ = false;
            if (steps_.empty()) {
                // The last step finishing ends the run with status 0.
                Stop(0); // the autopilot reached its end
                return;
            }
        }
    }

    // True when the step is done.
    bool Run(const Step& step, Clock::time_point now) {
        const auto& w = step.words;
        const std::string& verb = w[0];
        Desktop& d = Desktop::Get();
        // stepStart_ is set on the first call for a step, so the limits below count from when the
        // step began, not from the start of the run.
        if (!stepStarted_) {
            stepStarted_ = true;
            stepStart_ = now;
        }
        // The optional seconds word at position at, 30 by default: "wait window main 5" allows 5
        // s; a non-numeric word gives atoi 0, which fails at the next call after the step's first.
        auto limit = [&](size_t at) {
            return std::chrono::seconds(w.size() > at ? std::atoi(w[at].c_str()) : 30);
        };
        if (verb == "wait" && w.size() >= 3 && w[1] == "window") {
            if (WindowOpen(w[2]))
                return true;
            if (now - stepStart_ > limit(3))
                Fail(step, "timed out");
            return false;
        }
        if (verb == "wait" && w.size() >= 3 && w[1] == "line") {
            // Only lines after lineCursor_ are searched and the cursor moves past the match, so
            // two "wait line X" steps need two separate lines holding X; a line printed before the
            // step began still counts if it lies past the cursor.
            for (size_t i = lineCursor_; i < lines_.size(); ++i)
                if (lines_[i].find(w[2]) != std::string::npos) {
                    lineCursor_ = i + 1;
                    return true;
                }
            if (now - stepStart_ > limit(3))
                Fail(step, "timed out");
            return false;
        }
        if (verb == "sleep") {
            // Done once at least MS milliseconds have passed since the step began; until then the
            // loop keeps waiting in slices.
            return now - stepStart_ >= std::chrono::milliseconds(std::atoi(w[1].c_str()));
        }
        if (verb == "click" || verb == "rclick") {
            POINT p;
            // Four words mean a window name plus offsets from the top-left of its window
            // rectangle; otherwise the two numbers are screen coordinates.
            if (w.size() == 4) {
                Window* target = FindWindow(w[1]);
                // A missing window fails at once, unlike the waiting steps.
                if (!target) {
                    Fail(step, "names no open window");
                    return false;
                }
                RECT r = target->GetWindowRect();
                p = POINT{r.left + std::atoi(w[2].c_str()), r.top + std::atoi(w[3].c_str())};
            } else {
                p = POINT{std::atoi(w[1].c_str()), std::atoi(w[2].c_str())};
            }
            // The first argument is true for click and false for rclick; press and release happen
            // at the same point.
            d.MouseButton(verb == "click", true, p);
            d.MouseButton(verb == "click", false, p);
            return true;
        }
        if (verb == "key") {
            int vk = KeyCode(w[1]);
            if (!vk) {
                Fail(step, "names no key");
                return false;
            }
            // Press then release; the desktop sees both before the next step runs.
            d.Key(vk, true);
            d.Key(vk, false);
            return true;
        }
        if (verb == "follow") {
            POINT p;
            // The link is retried for a fixed 30 s while pages load; no seconds word applies here.
            if (!FindLink(w[1], &p)) {
                if (now - stepStart_ > std::chrono::seconds(30))
                    Fail(step, "found no such link");
                return false;
            }
            d.Click(p);
            return true;
        }
        if (verb == "hotkey") {
            int vk = KeyCode(w[1]);
            // Fails at once, with no retry, when the name is unknown or PressHotKey reports no
            // match.
            if (!vk || !PressHotKey(0, static_cast<UINT>(vk))) {
                Fail(step, "is no registered hot key");
                return false;
            }
            return true;
        }
        if (verb == "tray") {
            // Waits up to 30 s for an icon to appear.
            if (TrayIconsShown() == 0) {
                if (now - stepStart_ > std::chrono::seconds(30))
                    Fail(step, "found no tray icon");
                return false;
            }
            // Clicks the most recently listed icon; any word but "right" or "double" gives a left
            // click.
            UINT id = d.TrayIcons().back().id;
            UINT message = w[1] == "right" ? WM_RBUTTONUP
                                           : (w[1] == "double" ? WM_LBUTTONDBLCLK : WM_LBUTTONUP);
            ClickTray(id, message);
            return true;
        }
        if (verb == "answer") {
            // Any word but "ok" answers cancel.
            AnswerMessageBox(w[1] == "ok" ? IDOK : IDCANCEL);
            return true;
        }
        if (verb == "shot") {
            // Without --shots the step still completes, writing nothing.
            if (!shots_.empty())
                WriteScreenshot(shots_ + "/" + w[1] + ".png");
            return true;
        }
        if (verb == "quit") {
            // The queue is cleared and false returned so Drive's loop neither pops from the
            // emptied deque nor runs further steps.
            steps_.clear();
            Stop(0);
            return false;
        }
        // Unknown verbs, and a wait whose second word is neither "window" nor "line", fail here.
        Fail(step, "is not a step");
        return false;
    }

    std::string shots_;
    std::deque<Step> steps_;
    Clock::time_point deadline_;
    bool stepStarted_ = false;
    Clock::time_point stepStart_;
    std::vector<std::string> lines_;
    size_t lineCursor_ = 0;
    // Maps a packed window handle to the name it was reported open under, until its destruction.
    std::map<uint64_t, std::string> open_;
    std::deque<std::pair<Clock::time_point, std::string>> pendingShots_;
    int shotCount_ = 0;
    std::string lastStatus_;
};

// Blank lines yield no words and are dropped but still counted, so Step.line matches the file's
// line. An unreadable file or an unclosed quote returns false.
bool ReadAutopilot(const std::string& path, std::deque<Step>* steps) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        Step step{number, {}};
        if (!SplitScriptLine(line, &step.words)) {
            std::fprintf(stderr, "launcher-sim: %s:%d: a quote is not closed\n", path.c_str(),
                         number);
            return false;
        }
        if (!step.words.empty())
            steps->push_back(step);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::string package, shots, autopilot;
    std::vector<std::string> args;
    int timeout = 300;
    bool clock = false;
    // Every option except --clock takes the next argument as its value; an option at the end
    // without one is a usage error, and --arg may repeat.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--clock") {
            clock = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage();
        std::string v = argv[++i];
        if (a == "--package")
            package = v;
        else if (a == "--arg")
            args.push_back(v);
        else if (a == "--shots")
            shots = v;
        else if (a == "--autopilot")
            autopilot = v;
        else if (a == "--timeout")
            timeout = std::atoi(v.c_str());
        else
            return Usage();
    }
    // --timeout goes through atoi, so "abc" gives 0 and is refused like a negative value.
    if (package.empty() || timeout <= 0)
        return Usage();
    // The resolved absolute path serves as the package, the exe path and argv[0] of the launcher.
    char resolved[PATH_MAX];
    if (!realpath(package.c_str(), resolved)) {
        std::fprintf(stderr, "launcher-sim: cannot find %s\n", package.c_str());
        return 1;
    }
    std::deque<Step> steps;
    if (!autopilot.empty() && !ReadAutopilot(autopilot, &steps)) {
        std::fprintf(stderr, "launcher-sim: cannot read the autopilot %s\n", autopilot.c_str());
        return 1;
    }
    if (!shots.empty()) {
        std::error_code error;
        // A directory that cannot be made is ignored here.
        std::filesystem::create_directories(shots, error);
    }

    HeadlessBackend::Options options;
    // The launcher runs on the real clock rather than a scripted one.
    options.scriptedClock = false;
    auto owned = std::make_unique<Simulator>(options, shots, std::move(steps),
                                             Clock::now() + std::chrono::seconds(timeout));
    // A reference is kept before ownership moves to the desktop; it stays valid until Uninstall,
    // and the sinks capturing it are cleared before that.
    Simulator& sim = *owned;
    sim.clock = clock;
    Desktop::Install(std::move(owned));
    FlashPlayer::SetLogSink([&](const std::string& line) { sim.Print("movie log " + line); });
    HeadlessWebBrowser::SetNavigationSink(
        [&](const std::string& url) { sim.Print("navigate " + url); });
    int code;
    {
        app::LauncherApp launcher;
        launcher.exePath = resolved;
        launcher.packagePath = resolved;
        game::AttachWindows(launcher);
        // argc excludes the trailing nullptr: the path plus each --arg, so two --arg options give
        // argc 3.
        std::vector<char*> argvApp{const_cast<char*>(resolved)};
        for (std::string& a : args)
            argvApp.push_back(a.data());
        argvApp.push_back(nullptr);
        code = launcher.Run(static_cast<int>(argvApp.size() - 1), argvApp.data());
        // Called inside the block, before launcher is destroyed.
        sim.Finish();
    }
    FlashPlayer::SetLogSink(nullptr);
    HeadlessWebBrowser::SetNavigationSink(nullptr);
    sim.Print("exit " + std::to_string(code));
    // When stopped, the status is 0 (autopilot finished) or 2 (failure or timeout); a launcher
    // that ended by itself gives 0 whatever its code, which is only printed.
    int status = sim.stopped ? sim.result : 0;
    Desktop::Uninstall();
    return status;
}
