#pragma once

// The application object's base: InitInstance is the program's life, then
// ExitInstance; when InitInstance returns FALSE no idle loop runs.

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

class AppBase {
public:
    AppBase();
    virtual ~AppBase();
    AppBase(const AppBase&) = delete;
    AppBase& operator=(const AppBase&) = delete;

    static AppBase* Get();

    // InitInstance, then (when it returned TRUE) a message loop until quit,
    // then ExitInstance, whose result is returned.
    int Run(int argc, char** argv);
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }

    const std::vector<std::string>& Arguments() const { return arguments_; }
    // The first argument that is not a switch (starting with / or -), as the
    // platform's command-line parsing finds a file name; empty when none.
    std::string FileNameArgument() const;
    // The application's name: the executable's file name without directory and extension.
    std::wstring AppName() const;
    // A message box with the application's name as its caption.
    int AppMessageBox(const std::wstring& text, UINT style = 0);

protected:
    std::vector<std::string> arguments_; // after the program name
    std::string programName_;
};

// Paths of this process and this user.
std::string GetExecutablePath();
// The user's desktop folder (XDG), without a trailing separator.
std::string GetDesktopFolder();
// The user's cache folder ($XDG_CACHE_HOME or ~/.cache), without a trailing separator.
std::string GetUserCacheFolder();
// The user's config folder ($XDG_CONFIG_HOME or ~/.config).
std::string GetUserConfigFolder();

} // namespace platform
