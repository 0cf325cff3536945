// The launcher executable with packages appended, run as a program on the
// headless desktop, where every message box is printed on stderr.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include "app/code_signature.h"
#include "app/zip_writer.h"
#include "platform/bitmap.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/launcher_package.h"

using namespace testing_support;

namespace {

// Directory of the built launcher, launcher-sim and launcher-pack executables, taken from the
// build.
const std::string kBin = LAUNCHER_BIN_DIR;

// An 8x8 single-colour PNG, used as config/main1.png in the packages.
std::string Png() {
    platform::Bitmap image(8, 8, 0xFF336699u);
    return image.EncodePng();
}

// Writes the entries to package.zip in dir and returns the archive's bytes for appending; a failed
// write fails the test.
std::string Zip(const app::ZipEntries& entries, const TempDir& dir) {
    std::string path = dir.File("package.zip");
    EXPECT_TRUE(app::WriteZipFile(path, entries));
    return ReadWholeFile(path);
}

// Writes DIR/launcher: the bare launcher with `appended` after it.
std::string MakeLauncher(const TempDir& dir, const std::string& appended) {
    // The appended bytes follow the bare executable, and the result is made executable so it can
    // be started directly.
    std::string path = dir.File("launcher");
    WriteWholeFile(path, ReadWholeFile(kBin + "/launcher") + appended);
    chmod(path.c_str(), 0755);
    return path;
}

// Runs it in its directory; everything it printed.
std::string RunLauncher(const std::string& launcher, const TempDir& dir, int* status = nullptr,
                        const std::vector<std::string>& arguments = {}) {
    // argv[0] is the launcher's path. Lines are read, each with a 30000 ms limit, until the
    // child's output ends. The status is then awaited with its own limit.
    std::vector<std::string> argv{launcher};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv, true, dir.path());
    std::string output;
    while (!child.AtEnd())
        output += child.ReadLine(30000) + "\n";
    int s = child.Wait(30000);
    if (status)
        *status = s;
    return output;
}

// Minimal valid settings with one link; extra lands in the global section, before [link1].
std::string Settings(const std::string& extra) {
    return "[global]\nlinkCount=1\nversion=1.0\n" + extra + "[link1]\ntype=4\n";
}

} // namespace

// Every case must exit normally with a non-zero status. When a message is given, it must appear as
// printed by the headless desktop; otherwise no message box may appear at all. The Config/ case
// shows that the entry's name is matched with its case.
TEST(LauncherProgram, BrokenPackagesEndWithTheirMessage) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> appended;
        const char* message; // null: none at all
    } cases[] = {
        {"nothing appended", [](const TempDir&) { return std::string(); },
         "[message box] 启动失败: 没有附加配置文件,请打包配置文件"},
        {"not a zip", [](const TempDir&) { return std::string("these bytes are no archive"); },
         "[message box] 启动失败: OpenZip失败"},
        {"settings named with a capital",
         [](const TempDir& d) {
             return Zip({{"Config/cg.txt", Settings("")}, {"config/main1.png", Png()}}, d);
         },
         "[message box] 启动失败: 读取ini文件失败"},
        {"15-byte key",
         [](const TempDir& d) {
             return Zip({{"config/cg.txt", Settings("aesKey=0123456789abcde\n")},
                         {"config/main1.png", Png()}},
                        d);
         },
         "[message box] load fail: len error"},
        {"17-byte key",
         [](const TempDir& d) {
             return Zip({{"config/cg.txt", Settings("aesKey=0123456789abcdefg\n")},
                         {"config/main1.png", Png()}},
                        d);
         },
         "[message box] load fail: len error"},
        {"no links",
         [](const TempDir& d) {
             return Zip({{"config/cg.txt", "[global]\nlinkCount=0\n"}, {"config/main1.png", Png()}},
                        d);
         },
         nullptr},
        {"no launcher image",
         [](const TempDir& d) {
             return Zip({{"config/cg.txt", Settings("")}}, d);
         },
         "[message box] 启动失败: 读取图片失败"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        int status = -1;
        std::string output = RunLauncher(MakeLauncher(dir, c.appended(dir)), dir, &status);
        EXPECT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_NE(WEXITSTATUS(status), 0) << c.what; // start-up failed
        if (c.message)
            EXPECT_NE(output.find(c.message), std::string::npos) << c.what << ":\n" << output;
        else
            EXPECT_EQ(output.find("[message box]"), std::string::npos) << c.what << ":\n" << output;
        EXPECT_EQ(output.find("window would open"), std::string::npos) << c.what;
    }
}

// The launcher must open its window and create the cache folder named by spid. It must remove the
// stale update files beside the executable and in that folder, and ask for the version exactly
// once.
TEST(LauncherProgram, ValidPackagePreparesTheCacheAndAsksForTheVersion) {
    TestHttpServer http;
    http.Get("/update/version.txt",
             [](const HttpRequest&, HttpResponse& res) { res.SetContent("1.0", "text/plain"); });
    http.Start();
    TempDir dir;
    // server and port point at the local test server, so versionUrl reaches the handler above,
    // which answers 1.0, the package's own version.
    std::string settings =
        Settings("gameheader=http://h/enter?\nspid=operator/east\nserver=127.0.0.1\nport=" +
                 std::to_string(http.port()) + "\nversionUrl=/update/version.txt\n");
    std::string launcher =
        MakeLauncher(dir, Zip({{"config/cg.txt", settings}, {"config/main1.png", Png()}}, dir));
    // Leftovers of an earlier update, next to the executable and in the cache.
    RunProgram({"/bin/mkdir", "-p", dir.File("operator/east")});
    // Two stale files go beside the executable and one goes in the cache folder made by the mkdir
    // just above.
    for (const char* stale :
         {"Launcher_update.sh", "Launcher_back_up", "operator/east/Launcher_update.sh"})
        WriteWholeFile(dir.File(stale), "stale");

    // Run through the simulator, which ends it once the launcher window is up.
    WriteWholeFile(dir.File("pilot"), "wait window launcher 30\nquit\n");
    std::string output;
    // The autopilot waits for the launcher window, with 30 as the limit on that line, then quits;
    // exit code 0 is expected.
    int code = RunProgram(
        {kBin + "/launcher-sim", "--package", launcher, "--autopilot", dir.File("pilot")}, &output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("window open launcher"), std::string::npos) << output;
    EXPECT_TRUE(PathExists(dir.File("operator/east")));
    for (const char* stale :
         {"Launcher_update.sh", "Launcher_back_up", "operator/east/Launcher_update.sh"})
        EXPECT_FALSE(PathExists(dir.File(stale))) << stale;
    EXPECT_EQ(http.CountPath("/update/version.txt"), 1);
}

// The whole update road as a player meets it: the signed launcher finds a
// newer signed one, ends, and the script puts it in place and starts it.
// The new launcher writes its niceness next to itself.
TEST(LauncherProgram, UpdatesThroughTheCacheDirectoryOfEitherSpidSeparator) {
    // One fresh key signs both the replacement and each packaged launcher. The block is appended
    // to the bytes it signs.
    std::string pem;
    app::PublicKey unused;
    ASSERT_TRUE(app::GenerateSigningKey(&pem, &unused));
    auto sign = [&](const std::string& bytes) {
        return bytes + app::MakeSignatureBlock(pem, reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size());
    };
    // The replacement is a shell script that writes nice's output, its own niceness, into marker
    // beside itself. This lets the test compare that with its own priority.
    const std::string fresh = sign("#!/bin/sh\nnice > \"$(dirname \"$0\")/marker\"\n");
    TestHttpServer http;
    // The server always answers 1.1 as the version and serves the signed script as the new
    // executable.
    http.Get("/version.txt",
             [](const HttpRequest&, HttpResponse& res) { res.SetContent("1.1", "text/plain"); });
    http.Get("/dl/Launcher_new", [&](const HttpRequest&, HttpResponse& res) {
        res.SetContent(fresh, "application/octet-stream");
    });
    http.Start();
    // getpriority may return -1 as a valid result, so errno is cleared first to tell that case
    // apart from an error.
    errno = 0;
    int ownNice = getpriority(PRIO_PROCESS, 0);

    // A forward slash and a backslash in spid must both lead to the cache folder op/east.
    for (const char* spid : {"op/east", "op\\east"}) {
        TempDir dir;
        std::string settings = std::string("spid=") + spid +
                               "\nserver=127.0.0.1\nport=" + std::to_string(http.port()) +
                               "\nversionUrl=/version.txt\nexeUrl=/dl/Launcher_new\n";
        // A direct start: the loading window delivers the version check's
        // downloads while it waits for the game service.
        std::string launcher = dir.File("launcher");
        // The launcher is written with its package and then signed as a whole. firstUrl points at
        // /start, which has no handler registered here.
        ASSERT_TRUE(
            WriteLauncher(launcher, kBin + "/launcher",
                          PackageSettings(settings + "firstUrl=" + http.Url("/start") + "\n")));
        WriteWholeFile(launcher, sign(ReadWholeFile(launcher)));
        int status = -1;
        // The launcher exits by itself. The update script then puts the new file in place and
        // starts it, and that run writes marker, which the test waits up to 30000 ms to see.
        std::string output = RunLauncher(launcher, dir, &status);
        ASSERT_TRUE(WIFEXITED(status)) << spid << ":\n" << output;
        ASSERT_TRUE(WaitFor([&] { return !ReadWholeFile(dir.File("marker")).empty(); }, 30000))
            << spid << ":\n"
            << output;
        // The launcher's path now holds exactly the fresh bytes, signature included.
        EXPECT_EQ(ReadWholeFile(launcher), fresh) << spid;
        EXPECT_EQ(std::stoi(ReadWholeFile(dir.File("marker"))), ownNice) << spid;
        EXPECT_TRUE(PathExists(dir.File("op/east/Launcher_update.sh"))) << spid;
    }
    // One download per spid form.
    EXPECT_EQ(http.CountPath("/dl/Launcher_new"), 2);
}

// Packs the folder onto the launcher and lists its entries in order. Then makes a key, signs twice
// (the second signature replaces the first), verifies, damages the file and verifies again.
TEST(LauncherPack, PacksListsSignsAndVerifies) {
    TempDir dir;
    RunProgram({"/bin/mkdir", "-p", dir.File("pkg/config")});
    WriteWholeFile(dir.File("pkg/config/cg.txt"), Settings(""));
    WriteWholeFile(dir.File("pkg/config/main1.png"), Png());
    std::string out = dir.File("branded");
    ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "pack", "--exe", kBin + "/launcher", "--config",
                          dir.File("pkg"), "-o", out}),
              0);
    std::string listing;
    ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "list", out}, &listing), 0);
    EXPECT_EQ(listing, "config/cg.txt\nconfig/main1.png\n");

    std::string key;
    ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "keygen", "--out", dir.File("key.pem")}, &key),
              0);
    EXPECT_EQ(key.size(), 65u); // 64 hex digits and a line break
    EXPECT_EQ(RunProgram({kBin + "/launcher-pack", "verify", out}), 1); // not signed yet
    ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "sign", "--key", dir.File("key.pem"), out}), 0);
    ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "sign", "--key", dir.File("key.pem"), out}),
              0); // replaces
    std::string verdict;
    EXPECT_EQ(RunProgram({kBin + "/launcher-pack", "verify", out}, &verdict), 0);
    // verify prints the public key in the same hex line that keygen printed.
    EXPECT_EQ(verdict, "public key: " + key + "signature: valid\n");

    std::string bytes = ReadWholeFile(out);
    // XOR with 0x20 flips one bit halfway through the file, inside the signed bytes, so verify
    // must report INVALID with status 1.
    bytes[bytes.size() / 2] ^= 0x20;
    WriteWholeFile(out, bytes);
    EXPECT_EQ(RunProgram({kBin + "/launcher-pack", "verify", out}, &verdict), 1);
    EXPECT_NE(verdict.find("INVALID"), std::string::npos);

    // Packing again strips the old package and signature.
    ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "pack", "--exe", out, "--config",
                          dir.File("pkg"), "-o", dir.File("again")}),
              0);
    // The repacked file carries no signature, so verify fails, but extract still finds the same
    // settings.
    EXPECT_EQ(RunProgram({kBin + "/launcher-pack", "verify", dir.File("again")}), 1);
    ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "extract", dir.File("again"), dir.File("x")}),
              0);
    EXPECT_EQ(ReadWholeFile(dir.File("x/config/cg.txt")), Settings(""));
}

// The Flash runtime's folder joins the package under player/, whether the
// config comes as a folder or a ZIP (which may already carry an older
// player); source maps stay behind, and a folder that is not the runtime is
// refused before anything is written.
TEST(LauncherPack, PlayerFolderJoinsThePackage) {
    // The runtime folder holds a script, its source map, a binary with the wasm magic bytes, a
    // nested file and a licence. The ZIP config already carries player/old.js.
    TempDir dir;
    RunProgram({"/bin/mkdir", "-p", dir.File("pkg/config"), dir.File("ruffle/sub")});
    WriteWholeFile(dir.File("pkg/config/cg.txt"), Settings(""));
    WriteWholeFile(dir.File("ruffle/ruffle.js"), "window.RufflePlayer = {};");
    WriteWholeFile(dir.File("ruffle/ruffle.js.map"), "{}");
    WriteWholeFile(dir.File("ruffle/0a1b.wasm"), std::string("\0asm\1\0\0\0", 8));
    WriteWholeFile(dir.File("ruffle/sub/core.js"), "core");
    WriteWholeFile(dir.File("ruffle/LICENSE_MIT"), "MIT");
    std::string zip = dir.File("package.zip");
    ASSERT_TRUE(
        app::WriteZipFile(zip, {{"config/cg.txt", Settings("")}, {"player/old.js", "stale"}}));

    // Both kinds of config must give the same listing. old.js from the ZIP is dropped, the .map
    // file is left out, and the nested file keeps its subfolder.
    for (const std::string& config : {dir.File("pkg"), zip}) {
        SCOPED_TRACE(config);
        std::string out = dir.File("branded");
        ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "pack", "--exe", kBin + "/launcher",
                              "--config", config, "--player", dir.File("ruffle"), "-o", out}),
                  0);
        std::string listing;
        ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "list", out}, &listing), 0);
        EXPECT_EQ(listing, "config/cg.txt\nplayer/0a1b.wasm\nplayer/LICENSE_MIT\n"
                           "player/ruffle.js\nplayer/sub/core.js\n");
        // x is removed so that each round's extract starts empty and the check reads that round's
        // file.
        RunProgram({"/bin/rm", "-rf", dir.File("x")});
        ASSERT_EQ(RunProgram({kBin + "/launcher-pack", "extract", out, dir.File("x")}), 0);
        // The bytes contain zeros, so the expected value is built as an 8-byte string rather than
        // from a C string.
        EXPECT_EQ(ReadWholeFile(dir.File("x/player/0a1b.wasm")), std::string("\0asm\1\0\0\0", 8));
    }

    std::string output;
    // The pkg folder has no runtime script, so pack fails with status 1, names the missing file,
    // and leaves no output file.
    EXPECT_EQ(RunProgram({kBin + "/launcher-pack", "pack", "--exe", kBin + "/launcher", "--config",
                          dir.File("pkg"), "--player", dir.File("pkg"), "-o", dir.File("refused")},
                         &output, true),
              1);
    EXPECT_NE(output.find("no ruffle.js"), std::string::npos) << output;
    EXPECT_FALSE(PathExists(dir.File("refused")));
}
