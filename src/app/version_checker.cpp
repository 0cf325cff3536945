/*
 * Checks for a newer launcher and stages it in two HTTP steps. Start asks for the version file;
 * OnVersionFile compares its first two numbers with the configured version and, only when the
 * remote one is newer, asks for the launcher executable. OnLauncherExe stores that executable in
 * the cache directory, compares its signature with the running executable's, writes the update
 * script and marks the app to run it on exit. Every path that ends the check sets the atomic
 * settled_ flag, which IsSettled reports.
 */
#include "app/version_checker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/code_signature.h"
#include "app/launcher_app.h"
#include "fileserver/file_server.h"
#include "platform/desktop.h"
#include "zolib/file_util.h"
#include "zolib/text_convert.h"
#include "zolib/tick.h"

namespace app {
namespace {

// Copies the whole file into a byte vector for CheckSignature; false when the read fails.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out) {
    std::string bytes;
    if (!zolib::ReadWholeFile(path, &bytes))
        return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace

VersionChecker::VersionChecker(LauncherApp& app, std::string serverText, int serverPort,
                               std::string path)
    : versionPath(std::move(path)), server(std::move(serverText)), port(serverPort), app_(app) {
    // Always ends with a slash, so file names can be appended directly.
    exeDirectory = app_.exeDir + "/";
}

std::string VersionChecker::BuildServerUrl(const std::string& server, int port,
                                           const std::string& path) {
    if (server.empty())
        return {};
    std::string url = strncasecmp(server.c_str(), "http://", 7) == 0 ? "" : "http://";
    return url + server + ":" + std::to_string(port) + path;
}

std::pair<int, int> VersionChecker::ParseVersion(const std::string& text) {
    int numbers[2] = {0, 0};
    size_t at = 0;
    for (int& n : numbers) {
        // Leading and repeated dots are skipped. Tracing "1..12.5": the first number is 1 and the
        // search stops at index 1; the next run starts at index 3 and reads 12, so the result is
        // (1, 12). Missing parts stay 0, and text that is not a number reads as 0 through atoi.
        at = text.find_first_not_of('.', at);
        if (at == std::string::npos)
            break;
        size_t end = text.find('.', at);
        n = std::atoi(
            text.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
        at = end;
        if (at == std::string::npos)
            break;
    }
    return {numbers[0], numbers[1]};
}

bool VersionChecker::IsNewer(std::pair<int, int> local, std::pair<int, int> remote) {
    // Compares major first, then minor: (1,9) against (2,0) is newer, while (1,9) against (1,9) is
    // not.
    return remote.first > local.first ||
           (remote.first == local.first && remote.second > local.second);
}

std::string VersionChecker::ShellQuote(const std::string& text) {
    // Uses the shell's single-quote rule: each ' becomes '\'' (close, escaped quote, reopen), so
    // it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string VersionChecker::UpdateScript(const std::string& download, const std::string& cacheDir,
                                         const std::string& exePath, const std::string& exeName) {
    // Joined with no separator added between cacheDir and exeName. The script sleeps, moves the
    // download to this staged name, moves that over exePath and then replaces the shell with the
    // new launcher through exec.
    std::string staged = cacheDir + exeName;
    // Waiting and moving run at idle priority; the new launcher starts at
    // the priority the script itself was given.
    return "#!/bin/sh\n"
           "nice -n 19 sleep 1\n"
           "nice -n 19 mv -f " +
           ShellQuote(download) + " " + ShellQuote(staged) + "\n" + "nice -n 19 mv -f " +
           ShellQuote(staged) + " " + ShellQuote(exePath) + "\n" + "exec " + ShellQuote(exePath) +
           "\n";
}

void VersionChecker::Start() {
    app_.SendHttpRequest(VersionFile, BuildServerUrl(server, port, versionPath));
}

void VersionChecker::OnVersionFile(bool ok, const char* body, size_t length) {
    // A failed fetch settles the check with no retry.
    if (!ok) {
        settled_ = true;
        return;
    }
    auto local = ParseVersion(app_.config.version);
    auto remote = ParseVersion(std::string(body, length));
    // An equal or older remote version also settles the check.
    if (!IsNewer(local, remote)) {
        settled_ = true;
        return;
    }
    // On this path settled_ stays false until OnLauncherExe has run.
    app_.SendHttpRequest(LauncherExe, BuildServerUrl(server, port, app_.config.exeUrl));
}

void VersionChecker::OnLauncherExe(bool ok, const char* body, size_t length) {
    // The guard's destructor sets settled_ on every return below, both the early failures and
    // success.
    struct Settle {
        std::atomic<bool>& flag;
        ~Settle() { flag = true; }
    } settle{settled_};
    if (!ok)
        return;
    const std::string& exeUrl = app_.config.exeUrl;
    size_t slash = exeUrl.find_last_of("/\\");
    // Takes the part after the last slash or backslash, or the whole URL when there is neither.
    std::string fileName = slash == std::string::npos ? exeUrl : exeUrl.substr(slash + 1);
    std::string cacheDir = zolib::string::WideToPath(app_.cacheDir);
    // The tick prefix gives repeated downloads of the same file name different paths.
    std::string download = cacheDir + std::to_string(zolib::MonotonicTick32()) + fileName;
    fileserver::WriteWholeFile(zolib::string::PathToWide(download), body, length);
    // Marks the file executable so the script can exec it after the moves.
    chmod(download.c_str(), 0755);

    // Only a launcher signed with this launcher's own key may replace it.
    std::vector<uint8_t> downloaded, running;
    // Both files are read back from disk. If either read fails, trusted is false and the download
    // is removed.
    bool trusted = ReadFileBytes(download, &downloaded) && ReadFileBytes(app_.exePath, &running) &&
                   IsTrustedUpdate(CheckSignature(running.data(), running.size()),
                                   CheckSignature(downloaded.data(), downloaded.size()));
    if (!trusted) {
        std::remove(download.c_str());
        return;
    }
    // Truncates any earlier script of the same name.
    std::ofstream script(cacheDir + LauncherApp::kUpdateScript, std::ios::binary | std::ios::trunc);
    if (!script)
        return;
    exeDirectory = app_.exeDir + "/";
    script << UpdateScript(download, cacheDir, app_.exePath, app_.exeName);
    script.close();
    // Checked again after close so that write errors reported at close also stop the update before
    // it is scheduled.
    if (!script)
        return;
    app_.SetRunUpdateOnExit();
    // On the user-interface thread the launcher ends now and updates; when
    // the game is already running (the file server's thread delivered
    // this), the update waits until the player closes the launcher.
    platform::Desktop* desktop = platform::Desktop::Find();
    // Find may return null, and then no quit is posted.
    if (desktop && desktop->OnUiThread())
        platform::PostQuitMessage(0);
}

} // namespace app
