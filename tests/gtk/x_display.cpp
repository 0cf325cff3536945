/*
 * Starts one private Xvfb per test program, points DISPLAY at it and opens GTK there, then serves
 * the GTK tests with helpers: program lookup on PATH, xdotool runs, screenshots of the root
 * window, and GtkDesktop, which installs the GTK backend and drives its loop. OpenTestDisplay
 * caches its first outcome in g_opened and g_failure, so a failed start is reported again by every
 * later call without a second attempt. The server's pid stays in g_server until StopServer,
 * reached from the test environment's TearDown or at exit, terminates and reaps it.
 */
#include "x_display.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/gtk/x11.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Spawned children get this environment, so xdotool sees the DISPLAY that StartServer sets.
extern char** environ;

namespace testing_support {
namespace {

pid_t g_server = -1;
std::string g_failure;
bool g_opened = false;

// posix_spawn does not search PATH, so argv[0] must be a full path such as FindProgram returns.
// Returns -1 when the spawn fails.
pid_t Spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

void StopServer() {
    // Resetting g_server makes a second call do nothing; both TearDown and the atexit handler come
    // here.
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
}

// Ends the server with the program: after the tests, or at exit where no
// tests run (the benchmarks).
class ServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { StopServer(); }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

void ClearRoot() {
    platform::x11::ClearRootWindow();
}

// Xvfb picks a free display number and writes it to a pipe (-displayfd).
std::string StartServer() {
    std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty())
        return "Xvfb is not installed (scripts/setup installs it)";
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps only the write end, inherited under its own number, which -displayfd names;
    // its error output goes to /dev/null.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    g_server = Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                      "-nolisten", "tcp", "-noreset"},
                     &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a server that dies early gives end of file at once
    // instead of a read waiting out the time-out.
    close(fds[1]);
    // The static initialiser registers the handler only once, however often this runs.
    static const bool stopAtExit = std::atexit(StopServer) == 0;
    (void)stopAtExit;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Each byte may wait up to 20 s, and a newline ends the number, so a server that writes 3 and
    // a newline gives DISPLAY ":3".
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (g_server < 0 || number.empty())
        return "Xvfb could not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // Removing it keeps GTK on the X display rather than on a Wayland session the test run may
    // have inherited.
    unsetenv("WAYLAND_DISPLAY");
    return {};
}

} // namespace

// Tries each PATH entry in order and returns the first executable match; with PATH unset it tries
// /usr/bin then /bin. For PATH "/a:/b" the candidates are /a/name, then /b/name, taken whole
// because find returns npos.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

std::string OpenTestDisplay() {
    // After one attempt the result is fixed: empty after a success, the same reason after a
    // failure.
    if (g_opened || !g_failure.empty())
        return g_failure;
    g_failure = StartServer();
    if (g_failure.empty() && !platform::GtkBackend::OpenDisplay())
        g_failure = "GTK could not open the display of Xvfb";
    if (g_failure.empty()) {
        // The root window in the headless desktop's colour.
        GdkWindow* root = gdk_get_default_root_window();
        GdkRGBA colour{58 / 255.0, 110 / 255.0, 165 / 255.0, 1};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(root, &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
        ClearRoot();
        g_opened = true;
    }
    return g_failure;
}

bool XdoTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{FindProgram("xdotool")};
    if (argv[0].empty())
        return false;
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, nullptr);
    int status = 0;
    // True only for a normal exit with status 0; a missing xdotool, a failed spawn or a death by
    // signal gives false.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Through the X server's own picture of the root window: what a person sees.
std::unique_ptr<platform::Bitmap> ScreenShot() {
    GdkWindow* root = gdk_get_default_root_window();
    // The round trip makes the server finish earlier drawing requests before its pixels are read.
    gdk_display_sync(gdk_display_get_default());
    int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    auto shot = std::make_unique<platform::Bitmap>(w, h);
    // Without a pixbuf the caller still gets a bitmap of the screen's size, left unfilled.
    if (!pixbuf)
        return shot;
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            // Packs the pixbuf's red, green and blue bytes into opaque 0xAARRGGBB; a fourth
            // channel, when there is one, is stepped over through the channel count.
            shot->SetPixel(x, y,
                           0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
        }
    g_object_unref(pixbuf);
    // GTK_TEST_SHOTS=DIR keeps every screenshot for a person to look at.
    if (const char* dir = std::getenv("GTK_TEST_SHOTS")) {
        // The counter runs over the whole program, so two shots never share a file name.
        static int serial = 0;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            test ? std::string(test->test_suite_name()) + "." + test->name() : "shot";
        shot->SavePng(std::string(dir) + "/" + name + "-" + std::to_string(++serial) + ".png");
    }
    return shot;
}

GtkDesktop::GtkDesktop() {
    auto backend = std::make_unique<platform::GtkBackend>();
    // The raw pointer is kept before the move hands ownership of the backend to the desktop.
    backend_ = backend.get();
    desktop_ = &platform::Desktop::Install(std::move(backend));
}

GtkDesktop::~GtkDesktop() {
    platform::Desktop::Uninstall();
}

void GtkDesktop::Settle() {
    // The second pump handles whatever the backend's settling (up to 5000 ms) queued.
    desktop_->PumpUntilIdle();
    backend_->Settle(5000);
    desktop_->PumpUntilIdle();
}

bool GtkDesktop::RunUntil(const std::function<bool()>& done, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // done is checked before every step, so a condition already true returns at once, and one that
    // never holds, as in the tests' fixed pauses, runs for the whole limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (!desktop_->PumpOne()) {
            // With nothing queued, waiting up to 20 ms for window-system events keeps the loop
            // from spinning; the limit is checked only between steps.
            desktop_->PumpUntilIdle(); // places the native views, as the loop does before a wait
            backend_->WaitForEvents(20, false);
        }
    }
    return true;
}

} // namespace testing_support
