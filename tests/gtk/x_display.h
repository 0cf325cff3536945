#pragma once

// A private X server (Xvfb) for the GTK desktop's tests, started once per
// test program on a display number of its own, with the root window in the
// headless desktop's background colour so that screenshots of both can be
// compared; and the GTK desktop installed over it for one test.

#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/desktop.h"
#include "platform/gtk/gtk_backend.h"

namespace testing_support {

// The program's path on PATH, or empty.
std::string FindProgram(const std::string& name);

// Starts the X server (first call) and opens GTK on it; empty on success,
// else why not (the test skips with it).
std::string OpenTestDisplay();

// Runs xdotool with these arguments; true when it exited with 0.
bool XdoTool(const std::vector<std::string>& args);

// The screen as the X server shows it now.
std::unique_ptr<platform::Bitmap> ScreenShot();

class GtkDesktop {
public:
    GtkDesktop();
    ~GtkDesktop();
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    platform::Desktop& desktop() { return *desktop_; }
    platform::GtkBackend& backend() { return *backend_; }
    // Pumps the window system and lets GTK put everything on the screen.
    void Settle();
    // Runs the loop until `done` holds or limitMs pass; false on time-out.
    bool RunUntil(const std::function<bool()>& done, int limitMs = 10000);

private:
    platform::GtkBackend* backend_;
    platform::Desktop* desktop_;
};

} // namespace testing_support

// Skips the test, saying why, where no X server can be had.
#define REQUIRE_DISPLAY()                                                                          \
    do {                                                                                           \
        std::string why = testing_support::OpenTestDisplay();                                      \
        if (!why.empty())                                                                          \
            GTEST_SKIP() << why;                                                                   \
    } while (0)
