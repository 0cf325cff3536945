// Damaged branding packages and settings against the real launcher, and
// the resource-server program stopped while a download hangs.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>

#include "app/launcher_config.h"
#include "app/zip_writer.h"
#include "platform/bitmap.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/movie_client.h"

using namespace testing_support;

namespace {

// Directory holding the built launcher and resource-server programs, given as a compile
// definition.
const std::string kBin = LAUNCHER_BIN_DIR;

// An 8x8 image in one colour: a small, valid PNG for the package's image entry.
std::string Png() {
    platform::Bitmap image(8, 8, 0xFF336699u);
    return image.EncodePng();
}

// Writes the entries as an archive in the temporary directory and returns its bytes. A failed
// write is only an expectation, so the case still runs.
std::string Zip(const app::ZipEntries& entries, const TempDir& dir) {
    std::string path = dir.File("package.zip");
    EXPECT_TRUE(app::WriteZipFile(path, entries));
    return ReadWholeFile(path);
}

// The archive with every entry declaring `size` bytes once inflated, in its
// local header and in the central directory alike.
std::string DeclaringSize(std::string zip, uint32_t size) {
    char bytes[4];
    std::memcpy(bytes, &size, 4);
    // Offset 22 in a local header (PK\3\4) and offset 24 in a central directory entry (PK\1\2) is
    // the uncompressed-size field of the zip format.
    for (auto [signature, offset] : {std::pair<const char*, size_t>{"PK\x03\x04", 22},
                                     std::pair<const char*, size_t>{"PK\x01\x02", 24}}) {
        // The search resumes 4 bytes past each match, so every entry of each kind is patched.
        for (size_t at = zip.find(signature); at != std::string::npos;
             at = zip.find(signature, at + 4))
            zip.replace(at + offset, 4, bytes, 4);
    }
    return zip;
}

// One link of type 4. Any extra keys land in [global], ahead of the link section.
std::string Settings(const std::string& extra = "") {
    return "[global]\nlinkCount=1\nversion=1.0\n" + extra + "[link1]\ntype=4\n";
}

} // namespace

// An entry that declares 2 GiB, or that inflates far beyond any settings
// file or image, ends start-up with its message and a failure status; the
// launcher neither allocates it nor aborts.
TEST(PackageFaults, HugeAndBombedEntriesEndStartUpWithTheirMessage) {
    // 32 MiB of newlines deflates to very little, so the package stays small while the entry
    // inflates far beyond any real settings file or image.
    const std::string bomb(32 << 20, '\n');
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> package;
        const char* message;
    } cases[] = {
        {"settings declaring 2 GiB",
         [](const TempDir& d) {
             return DeclaringSize(Zip({{"config/cg.txt", Settings()}}, d), 0x80000000u);
         },
         "[message box] 启动失败: 读取ini文件失败"},
        {"settings inflating to 32 MiB",
         [&](const TempDir& d) {
             return Zip({{"config/cg.txt", Settings() + bomb}, {"config/main1.png", Png()}}, d);
         },
         "[message box] 启动失败: 读取ini文件失败"},
        {"image inflating to 32 MiB",
         [&](const TempDir& d) {
             return Zip({{"config/cg.txt", Settings()}, {"config/main1.png", Png() + bomb}}, d);
         },
         "[message box] 启动失败: 读取图片失败"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string launcher = dir.File("launcher");
        // The package is appended to a copy of the launcher binary, where the launcher is expected
        // to find it at start-up.
        WriteWholeFile(launcher, ReadWholeFile(kBin + "/launcher") + c.package(dir));
        chmod(launcher.c_str(), 0755);
        ChildProcess child({launcher}, true, dir.path());
        std::string output;
        // Output is gathered until the stream ends, allowing up to 60 s for each line, before the
        // exit status is awaited.
        while (!child.AtEnd())
            output += child.ReadLine(60000) + "\n";
        int status = child.Wait(60000);
        // A crash or abort ends by signal and fails here, which tells it apart from the wanted
        // non-zero exit.
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ":\n" << output;
        EXPECT_NE(WEXITSTATUS(status), 0) << c.what;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.what << ":\n" << output;
    }
}

TEST(PackageFaults, EnormousCountsAreCappedAtAThousand) {
    app::LauncherConfig config;
    std::string text = Settings("menuCount=2147483647\npicCount=2147483647\n"
                                "gameButtonCount=2147483647\n");
    // The 11 characters replaced are exactly "linkCount=1".
    text.replace(text.find("linkCount=1"), 11, "linkCount=2147483647");
    // The text is stored first and parsed by the second call. Every count of 2147483647 ends up at
    // 1000, and each list is sized to match.
    ASSERT_TRUE(config.LoadSettingsText(text.data(), text.size()));
    ASSERT_TRUE(config.LoadSettings());
    EXPECT_EQ(config.linkCount, 1000);
    EXPECT_EQ(config.links.size(), 1000u);
    EXPECT_EQ(config.menus.size(), 1000u);
    EXPECT_EQ(config.gamePics.size(), 1000u);
    EXPECT_EQ(config.gameButtons.size(), 1000u);
    EXPECT_EQ(config.links[0].type, 4);
}

// SIGTERM while a download hangs: the program stops at once and cleanly.
TEST(ProgramFaults, ResourceServerStopsOnSigtermWithAHangingDownload) {
    // The gate keeps the CDN's answer from being sent until after the server has exited, so the
    // download is still hanging when SIGTERM arrives.
    Gate hang;
    TestHttpServer cdn;
    cdn.Get("/res/(.*)", [&](const HttpRequest&, HttpResponse& res) {
        hang.Wait();
        res.SetContent("too late", "text/plain");
    });
    cdn.Start();
    TempDir dir;
    ChildProcess server({kBin + "/resource-server", "--port", "0", "--cache", dir.File("cache"),
                         "--base", cdn.Url("/res/")});
    std::string line = server.ReadLine();
    // Port 0 lets the server pick a free port. It prints that port after the 23-character prefix,
    // which substr(23) skips.
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    MovieClient movie;
    ASSERT_TRUE(movie.Connect(std::stoi(line.substr(23))));
    ASSERT_TRUE(movie.Greet());
    ASSERT_TRUE(movie.SendRaw(MovieClient::FileRequestFrame(1, 2, 3, "", "hangs.swf")));
    // Waits until the request has reached the CDN, so the signal lands in the middle of the
    // download.
    ASSERT_TRUE(WaitFor([&] { return cdn.CountPath("/res/hangs.swf") == 1; }));
    server.Signal(SIGTERM);
    int status = server.Wait(20000);
    // Opening the gate only now lets the CDN handler finish without letting the download complete
    // before the exit.
    hang.Open();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(movie.WaitClosed());
}
