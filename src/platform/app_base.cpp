/*
 * Tracks the one current application object in a file-level pointer, drives its life through Run,
 * and derives process and user paths from /proc and the XDG environment. A newly constructed
 * object becomes current, and a destructor clears the pointer only if its object is still current,
 * so destroying an older object leaves a newer one registered. All user folders fall back to paths
 * under Home().
 */
#include "platform/app_base.h"

#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <unistd.h>

#include "platform/desktop.h"
#include "platform/text.h"

namespace platform {
namespace {
AppBase* g_app = nullptr;

std::string Home() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to /tmp, so every folder built from it stays absolute.
    return home && *home ? home : "/tmp";
}
} // namespace

AppBase::AppBase() {
    g_app = this;
}

AppBase::~AppBase() {
    if (g_app == this)
        g_app = nullptr;
}

AppBase* AppBase::Get() {
    return g_app;
}

int AppBase::Run(int argc, char** argv) {
    programName_ = argc > 0 ? argv[0] : "";
    // Skips argv[0]; with argc 0 both ends are argv and the list is empty.
    arguments_.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (InitInstance()) {
        Desktop& desktop = Desktop::Get();
        desktop.RunLoop([&] { return desktop.QuitPosted(); });
    }
    return ExitInstance();
}

std::string AppBase::FileNameArgument() const {
    for (const std::string& a : arguments_)
        if (!a.empty() && a[0] != '/' && a[0] != '-')
            return a;
    return {};
}

std::wstring AppBase::AppName() const {
    std::string path = GetExecutablePath();
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last dot is cut, so a.b.c gives a.b, a name with no dot stays whole, and a name
    // such as .x becomes empty.
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name = name.substr(0, dot);
    return text::PathToWide(name);
}

int AppBase::AppMessageBox(const std::wstring& text, UINT style) {
    return MessageBox(nullptr, text, AppName(), style);
}

std::string GetExecutablePath() {
    char buffer[PATH_MAX];
    // readlink does not terminate its text, so one byte is kept for the terminator; a failure or
    // an empty result gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    buffer[n] = '\0';
    return buffer;
}

std::string GetDesktopFolder() {
    // XDG_DESKTOP_DIR="$HOME/Desktop" in the user-dirs file, else ~/Desktop.
    std::ifstream dirs(GetUserConfigFolder() + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        // Example: "$HOME/Desktop/" with HOME=/home/u is unquoted, expanded and trimmed to
        // /home/u/Desktop.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = Home() + value.substr(5);
        // Stops at one character, so a value of / stays /.
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        // A value that is still relative (no $HOME and no leading /) is skipped, and later lines
        // are still searched.
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return Home() + "/Desktop";
}

std::string GetUserCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Only an absolute XDG_CACHE_HOME counts; a relative or empty one falls back to ~/.cache.
    if (cache && cache[0] == '/')
        return cache;
    return Home() + "/.cache";
}

std::string GetUserConfigFolder() {
    // As with the cache folder, a relative or empty XDG_CONFIG_HOME is ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    return Home() + "/.config";
}

} // namespace platform
