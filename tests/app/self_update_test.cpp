// The update path end to end: version file, download, signature check,
// script; the test delivers the downloads itself as the loading window would.

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "app/code_signature.h"
#include "app/launcher_app.h"
#include "app/version_checker.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "support/child_process.h"
#include "support/headless.h"
#include "support/http_server.h"
#include "zolib/text_convert.h"

using namespace testing_support;

namespace {

// Appends a signature block, made over the exact bytes of `body` with the given PEM key, after the
// body. It is used for both the running launcher and the downloads, so each case can set which key
// signed which file.
std::string Signed(const std::string& body, const std::string& pem) {
    return body +
           app::MakeSignatureBlock(pem, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

// Each instance is one complete version check: the constructor ends only once the checker is
// settled. Members are destroyed in reverse order, so the launcher goes before the HTTP server,
// the temp dir and the headless desktop.
struct UpdateRun {
    HeadlessDesktop headless;
    TempDir dir;
    TestHttpServer http;
    app::LauncherApp launcher;
    // The download handler reads this through `this`, so the UpdateRun must stay at one address
    // while the server runs.
    std::string served;
    std::string cache;

    // `remoteVersion` is captured as a pointer, so it must outlive the server; string literals do.
    // The default "1.1" is newer than the configured "1.0".
    UpdateRun(const std::string& runningPem, const std::string& download,
              const char* remoteVersion = "1.1") {
        served = download;
        http.Get("/version.txt", [remoteVersion](const HttpRequest&, HttpResponse& res) {
            res.SetContent(remoteVersion, "text/plain");
        });
        http.Get("/dl/Launcher_new", [this](const HttpRequest&, HttpResponse& res) {
            res.SetContent(served, "application/octet-stream");
        });
        http.Start();
        // The running launcher is a shell script that prints "old". It is signed only when
        // `runningPem` is non-empty, which is how the "unsigned running launcher" case is built.
        std::string running = "#!/bin/sh\necho old\nexit 0\n";
        WriteWholeFile(dir.File("launcher"),
                       runningPem.empty() ? running : Signed(running, runningPem));
        cache = dir.File("cache/");
        // Created ahead of time because the download and the update script land here; `cache`
        // keeps its trailing slash, so file names append directly.
        RunProgram({"/bin/mkdir", "-p", cache});
        launcher.exePath = dir.File("launcher");
        launcher.exeDir = dir.path();
        launcher.exeName = "launcher";
        launcher.cacheDir = zolib::string::PathToWide(cache);
        launcher.config.version = "1.0";
        launcher.config.server = "127.0.0.1";
        launcher.config.port = http.port();
        launcher.config.versionUrl = "/version.txt";
        launcher.config.exeUrl = "/dl/Launcher_new";
        // The shared client is started before the check so that its requests have a client to go
        // through.
        fetch::GetClient()->Start();
        launcher.StartVersionCheck();
        // No loading window runs here, so the test pumps the client's results on this thread on
        // every poll until the checker reports it has settled.
        fetch::CCurlHttpClient* client = fetch::FindClient();
        WaitFor([&] {
            client->DeliverResults();
            return launcher.GetVersionChecker()->IsSettled();
        });
    }
    // Runs before any member is destroyed, so the client is shut down while the launcher still
    // exists.
    ~UpdateRun() { fetch::Shutdown(); }

    // Splits the `ls -A` output at newlines, one name per line; `-A` lists hidden files but not
    // `.` and `..`. An empty cache gives an empty listing and so no names.
    std::vector<std::string> CacheFiles() {
        std::string listing;
        RunProgram({"/bin/ls", "-A", cache}, &listing);
        std::vector<std::string> names;
        size_t at = 0;
        while (at < listing.size()) {
            size_t end = listing.find('\n', at);
            names.push_back(listing.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
};

// Two independent private keys in PEM form; the public halves are thrown away because only the
// signature blocks are compared.
struct Keys {
    std::string a, b;
    Keys() {
        app::PublicKey unused;
        app::GenerateSigningKey(&a, &unused);
        app::GenerateSigningKey(&b, &unused);
    }
};

// Writes "started" into `marker` beside itself, which proves the installed file was actually
// executed from the launcher's directory.
const std::string kNewLauncher = "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\nexit 0\n";

} // namespace

TEST(SelfUpdate, NewerVersionSignedBySameKeyIsInstalledByTheScriptAfterExit) {
    Keys keys;
    UpdateRun run(keys.a, Signed(kNewLauncher, keys.a));
    ASSERT_TRUE(run.launcher.runUpdateOnExit);
    EXPECT_TRUE(run.headless.desktop().QuitPosted()); // delivered on the UI thread: the loop ends
    ASSERT_TRUE(PathExists(run.cache + "Launcher_update.sh"));

    // The headless backend records the process it is asked to start instead of running it, so the
    // shell is run by hand below.
    run.launcher.RunUpdateBatch();
    auto& started = run.headless.backend().processes;
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].argv, (std::vector<std::string>{"sh", run.cache + "Launcher_update.sh"}));
    // The script idles by itself; the launcher it starts keeps this one's priority.
    EXPECT_FALSE(started[0].idlePriority);

    // What the shell does once the launcher has ended.
    ASSERT_EQ(RunProgram({"/bin/sh", run.cache + "Launcher_update.sh"}), 0);
    // The installed launcher is the download byte for byte, signature block included.
    EXPECT_EQ(ReadWholeFile(run.dir.File("launcher")), Signed(kNewLauncher, keys.a));
    EXPECT_EQ(ReadWholeFile(run.dir.File("marker")), "started\n");
}

TEST(SelfUpdate, UntrustedDownloadsAreDeletedAndChangeNothing) {
    Keys keys;
    std::string good = Signed(kNewLauncher, keys.a);
    std::string flipped = good;
    // Flips the low bit of the fourth byte, which lies inside the signed body, so the signature no
    // longer matches.
    flipped[3] ^= 1;
    struct Case {
        const char* what;
        std::string runningPem;
        std::string download;
    } cases[] = {
        {"unsigned", keys.a, kNewLauncher},
        {"another key", keys.a, Signed(kNewLauncher, keys.b)},
        {"truncated", keys.a, good.substr(0, good.size() - 10)},
        {"altered", keys.a, flipped},
        {"unsigned running launcher", "", good},
    };
    // Each case gets a fresh UpdateRun: its own server, cache directory, desktop and launcher.
    for (const auto& c : cases) {
        UpdateRun run(c.runningPem, c.download);
        EXPECT_FALSE(run.launcher.runUpdateOnExit) << c.what;
        EXPECT_FALSE(run.headless.desktop().QuitPosted()) << c.what;
        EXPECT_TRUE(run.CacheFiles().empty()) << c.what; // no download, no script
        // Only the first 20 bytes are compared; they are enough to show the old script was left in
        // place.
        EXPECT_EQ(ReadWholeFile(run.dir.File("launcher")).substr(0, 20), "#!/bin/sh\necho old\ne")
            << c.what;
    }
}

TEST(SelfUpdate, NoDownloadWhenTheServerIsNotNewer) {
    Keys keys;
    // The remote "1.0" equals `config.version`, so the check settles without requesting the
    // download.
    UpdateRun run(keys.a, Signed(kNewLauncher, keys.a), "1.0");
    EXPECT_FALSE(run.launcher.runUpdateOnExit);
    EXPECT_EQ(run.http.CountPath("/dl/Launcher_new"), 0);
}

// Once the file server processes, its thread delivers the version check's
// answers. Shutting down around such a delivery, at several moments, must
// neither touch a deleted checker nor race with the delivering thread (the
// suite also runs under ThreadSanitizer).
TEST(SelfUpdate, ShutdownAroundADeliveryOnTheFileServerThread) {
    // Each delay is the time between releasing the answer and calling ExitInstance. Together they
    // cover a shutdown that lands before, during and after the delivery.
    const int delays[] = {0, 1, 3, 10, 50, 200};
    Gate answers[std::size(delays)];
    TestHttpServer http;
    // Holds request n until gate n opens. `http` is declared after `answers`, so it is destroyed
    // first, while the gates it references still exist.
    http.Get("/version.txt", [&](const HttpRequest& req, HttpResponse& res) {
        answers[std::stoi(req.Param("n"))].Wait();
        res.SetContent("1.0", "text/plain");
    });
    http.Start();
    for (size_t n = 0; n < std::size(delays); ++n) {
        SCOPED_TRACE(delays[n]);
        app::LauncherApp launcher;
        launcher.config.version = "1.0";
        launcher.config.server = "127.0.0.1";
        launcher.config.port = http.port();
        launcher.config.versionUrl = "/version.txt?n=" + std::to_string(n);
        ASSERT_TRUE(fetch::GetClient()->Start());
        ASSERT_GE(fileserver::StartFileServer(0), 0);
        ASSERT_EQ(fileserver::StartFileServerProcessing(), 1);
        launcher.StartVersionCheck();
        // Ensures request n has reached the handler and is blocked there before its gate opens.
        ASSERT_TRUE(WaitFor([&] { return http.Requests().size() > n; }));
        answers[n].Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(delays[n]));
        launcher.ExitInstance();
        EXPECT_EQ(launcher.GetVersionChecker(), nullptr);
        EXPECT_EQ(fetch::FindClient(), nullptr);
    }
}
