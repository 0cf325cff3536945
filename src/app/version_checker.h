#pragma once

// The self-update: asks the update server for its version file; when that
// version is newer than this package's, downloads the new launcher, checks
// that it is signed by the same publisher key as the running one, and
// writes the update script that replaces the executable once the launcher
// has ended.

#include <atomic>
#include <string>
#include <utility>

namespace app {

class LauncherApp;

class VersionChecker {
public:
    VersionChecker(LauncherApp& app, std::string server, int port, std::string versionPath);

    void Start();
    void OnVersionFile(bool ok, const char* body, size_t length);
    void OnLauncherExe(bool ok, const char* body, size_t length);
    // True once the check has come to an end (no update, failure, or script written).
    bool IsSettled() const { return settled_; }

    // "" for an empty server; else [http://]server:port + path.
    static std::string BuildServerUrl(const std::string& server, int port, const std::string& path);
    // The first two dot-separated numbers (runs of dots count as one).
    static std::pair<int, int> ParseVersion(const std::string& text);
    static bool IsNewer(std::pair<int, int> local, std::pair<int, int> remote);
    // The four steps, every path single-quoted.
    static std::string UpdateScript(const std::string& download, const std::string& cacheDir,
                                    const std::string& exePath, const std::string& exeName);
    static std::string ShellQuote(const std::string& text);

    std::string versionPath, server;
    int port;
    std::string exeDirectory;

private:
    LauncherApp& app_;
    std::atomic<bool> settled_{false};
};

} // namespace app
