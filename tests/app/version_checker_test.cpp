// Version comparison, addresses and the update script.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/version_checker.h"
#include "support/child_process.h"
#include "support/http_server.h"

using app::VersionChecker;
using namespace testing_support;

// Each case parses both strings and asks IsNewer whether the remote one is newer. Parts compare as
// numbers, so "1.01" equals "1.1" and "1.10" beats "1.9". An empty local loses to "0.1", and
// "1.5.9" is not newer than "1.5".
TEST(VersionChecker, ParseAndCompareVersionsTable) {
    struct Case {
        const char* local;
        const char* remote;
        bool newer;
    } cases[] = {
        {"1.01", "1.1", false},  {"1.9", "1.10", true}, {"2.0", "1.99", false},
        {"", "0.1", true},       {"1.0", "2", true},    {"2.0", "2", false},
        {"1.5", "1.5.9", false}, {"1..5", "1.6", true}, {"..3.1", "3.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionChecker::IsNewer(VersionChecker::ParseVersion(c.local),
                                          VersionChecker::ParseVersion(c.remote)),
                  c.newer)
            << c.local << " vs " << c.remote;
    // A missing minor part parses as 0, and text after the digits is ignored, so "1.02 beta" gives
    // (1, 2).
    EXPECT_EQ(VersionChecker::ParseVersion("2"), std::make_pair(2, 0));
    EXPECT_EQ(VersionChecker::ParseVersion("1.02 beta"), std::make_pair(1, 2));
}

TEST(VersionChecker, ServerUrlGetsOneSchemeAndThePort) {
    EXPECT_EQ(VersionChecker::BuildServerUrl("", 80, "/v.txt"), "");
    EXPECT_EQ(VersionChecker::BuildServerUrl("up.example.org", 8080, "/v.txt"),
              "http://up.example.org:8080/v.txt");
    EXPECT_EQ(VersionChecker::BuildServerUrl("HTTP://up.example.org", 80, "/v.txt"),
              "HTTP://up.example.org:80/v.txt");
}

TEST(VersionChecker, ScriptQuotesEveryPathSoNoneCanInjectACommand) {
    TempDir dir;
    // Directories whose names hold blanks, quotes and shell syntax.
    std::string nasty = dir.path() + "/it's $(touch pwned) \"x\" `y` ;z";
    // The trailing slash matters, because the script name and the download name are appended
    // straight to this path.
    std::string cache = nasty + "/cache/";
    ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", cache}), 0);
    std::string exePath = nasty + "/my launcher";
    WriteWholeFile(exePath, "old");
    std::string download = cache + "123456Launcher_new";
    // The new program writes a marker beside itself, so the test can see that it was started from
    // its final place.
    WriteWholeFile(download, "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n");
    chmod(download.c_str(), 0755);

    std::string script = VersionChecker::UpdateScript(download, cache, exePath, "my launcher");
    WriteWholeFile(cache + "Launcher_update.sh", script);
    ASSERT_EQ(RunProgram({"/bin/sh", cache + "Launcher_update.sh"}), 0);
    // The old contents are gone and the download's bytes now sit at the launcher's path.
    EXPECT_EQ(ReadWholeFile(exePath).substr(0, 9), "#!/bin/sh");
    EXPECT_EQ(ReadWholeFile(nasty + "/marker"), "started\n"); // the new one ran
    EXPECT_FALSE(PathExists(download));
    // Neither the test directory nor the working directory may gain "pwned", which proves the
    // $(touch pwned) in the path never ran as a command.
    EXPECT_FALSE(PathExists(dir.path() + "/pwned"));
    EXPECT_FALSE(PathExists("pwned"));
    // A quote is written by closing the single-quoted string, adding an escaped quote and
    // reopening it.
    EXPECT_EQ(VersionChecker::ShellQuote("a'b"), "'a'\\''b'");
}
