// The operator and developer programs, run as programs.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unzip.h>
#include <zlib.h>

#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "platform/bitmap.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/movie_client.h"

using namespace testing_support;

namespace {

// The directory of the built programs, from the LAUNCHER_BIN_DIR macro set at build time; every
// program these tests run is named relative to it.
const std::string kBin = LAUNCHER_BIN_DIR;

// Returns the whole contents of one zip entry, read 4096 bytes at a time. It returns the marker
// "<no zip>" when the archive will not open and "<no entry>" when the name is missing or the entry
// will not open, so a failed comparison shows which step went wrong.
std::string UnzipEntry(const std::string& zipPath, const char* name) {
    unzFile zip = unzOpen64(zipPath.c_str());
    if (!zip)
        return "<no zip>";
    std::string out = "<no entry>";
    // The third argument 1 asks minizip for a case-sensitive name match.
    if (unzLocateFile(zip, name, 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        // The marker is cleared only once the entry is open, so an empty entry compares as ""
        // rather than "<no entry>".
        out.clear();
        char buffer[4096];
        int got;
        // unzReadCurrentFile gives the byte count, 0 at the end or a negative error code, and the
        // loop stops on either of the last two.
        while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(got));
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return out;
}

// zlib's crc32 of the whole string, starting from 0; the programs' outputs are compared against
// this value.
uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

} // namespace

TEST(LauncherCdn, DictListsEveryFileWithItsChecksumAndZipsIt) {
    TempDir dir;
    std::string root = dir.File("cdn");
    RunProgram({"/bin/mkdir", "-p", root + "/ui/icons"});
    WriteWholeFile(root + "/main.swf", "movie bytes");
    WriteWholeFile(root + "/ui/icons/a.png", "12345");
    WriteWholeFile(root + "/ui/b.txt", "text");

    std::string output;
    ASSERT_EQ(RunProgram({kBin + "/launcher-cdn", "dict", "--root", root, "--out", dir.File("out")},
                         &output),
              0);
    // Sorted by path; .png is checked by size.
    std::string expected = std::string(1, 8) + "main.swf" + MovieClient::U32(Crc("movie bytes")) +
                           std::string(1, 8) + "ui/b.txt" + MovieClient::U32(Crc("text")) +
                           std::string(1, 14) + "ui/icons/a.png" + MovieClient::U32(5);
    // Each record is one length byte, the path with forward slashes and a four-byte value:
    // "main.swf" has 8 characters, "ui/icons/a.png" has 14, and the png record holds its size, 5,
    // instead of a CRC.
    EXPECT_EQ(ReadWholeFile(dir.File("out/hashdict.txt")), expected);
    // The zip must hold the same bytes under the entry name hashdict.txt.
    EXPECT_EQ(UnzipEntry(dir.File("out/hashdict.zip"), "hashdict.txt"), expected);
    EXPECT_NE(output.find("3 files listed"), std::string::npos) << output;

    // The checksum command prints the decimal CRC of one file, followed by a newline.
    ASSERT_EQ(RunProgram({kBin + "/launcher-cdn", "checksum", root + "/main.swf"}, &output), 0);
    EXPECT_EQ(output, std::to_string(Crc("movie bytes")) + "\n");
    ASSERT_EQ(
        RunProgram({kBin + "/launcher-cdn", "checksum", root + "/main.swf", "--suffix", "png"},
                   &output),
        0);
    // With --suffix png the same file is treated as a png, so its size is printed: "movie bytes"
    // is 11 bytes.
    EXPECT_EQ(output, "11\n");
    // The expected exit code is 1 for a missing file and 2 for an unknown command.
    EXPECT_EQ(RunProgram({kBin + "/launcher-cdn", "checksum", root + "/none.swf"}), 1);
    EXPECT_EQ(RunProgram({kBin + "/launcher-cdn", "bogus"}), 2);
}

TEST(ResourceServer, ServesThroughTheFacadeAndStopsOnSigterm) {
    TestHttpServer cdn;
    cdn.Get("/res/r.swf", [](const HttpRequest&, HttpResponse& res) {
        res.SetContent("resource", "application/octet-stream");
    });
    cdn.Start();
    TempDir dir;
    WriteWholeFile(dir.File("hashdict.txt"),
                   fileserver::EncodeDictionaryRecord(
                       "r.swf", fileserver::FileChecksum(L"r.swf", "resource", 8, false)));
    // "--port 0" lets the server choose its port and report it on its first output line.
    ChildProcess server({kBin + "/resource-server", "--port", "0", "--cache", dir.File("cache"),
                         "--base", cdn.Url("/res/"), "--dict", dir.File("hashdict.txt")});
    std::string line = server.ReadLine();
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    int port = std::stoi(line.substr(23));

    MovieClient movie;
    ASSERT_TRUE(movie.Connect(port));
    ASSERT_TRUE(movie.Greet());
    // The cache starts empty, so the server must fetch r.swf from the cdn base; the dictionary
    // record was made by FileChecksum over the same 8 bytes it serves.
    ASSERT_TRUE(movie.SendRaw(MovieClient::FileRequestFrame(1, 2, 3, "t", "r.swf")));
    FileReply reply;
    ASSERT_TRUE(movie.ReadReply(&reply));
    EXPECT_EQ(reply.content, "resource");
    // The cache file can appear after the reply has been sent, so the test polls for it instead of
    // checking once.
    ASSERT_TRUE(WaitFor([&] { return PathExists(dir.File("cache/r.swf")); }));

    server.Signal(SIGTERM);
    int status = server.Wait();
    // SIGTERM must end the process by a normal exit with status 0, not by the signal itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(UiGallery, WritesAScreenshotWhereKeyColourIsSeeThrough) {
    TempDir dir;
    ASSERT_EQ(RunProgram({kBin + "/ui-gallery", dir.File("gallery.png")}), 0);
    std::string png = ReadWholeFile(dir.File("gallery.png"));
    auto screen = platform::Bitmap::FromPng(png.data(), png.size());
    ASSERT_NE(screen, nullptr);
    // The companion's green key never shows: the image window shows through.
    int green = 0;
    for (int y = 0; y < screen->Height(); ++y)
        for (int x = 0; x < screen->Width(); ++x)
            green += screen->PixelColor(x, y) == platform::RGB(0, 255, 0);
    EXPECT_EQ(green, 0);
    // These two pixels differ only if something other than one flat colour was drawn.
    EXPECT_NE(screen->PixelColor(120, 300), screen->PixelColor(5, 5)); // the panel is there
}

// A published tree holds everything the loading window fetches: the
// resources as they were, the dictionary of them, the movie enciphered so
// that deciphering gives it back, and the checksum file of both.
TEST(LauncherCdn, PublishWritesAWholeTreeOrNothing) {
    TempDir dir;
    std::string res = dir.File("res");
    RunProgram({"/bin/mkdir", "-p", res + "/img"});
    WriteWholeFile(res + "/img/a.png", "png bytes");
    WriteWholeFile(res + "/level.dat", "level");
    WriteWholeFile(dir.File("game.swf"), std::string(100, 's'));
    std::string cdn = dir.File("cdn");
    // Every run publishes into the same cdn directory and returns the program's exit code, so each
    // refused run below can be compared with the tree the first run left.
    auto publish = [&](const std::string& resources, const std::string& movie,
                       const std::string& key) {
        return RunProgram({kBin + "/launcher-cdn", "publish", "--resources", resources, "--movie",
                           movie, "--key", key, "--out", cdn});
    };
    // A 16-character key is accepted; the "short" key in the cases below must be refused.
    ASSERT_EQ(publish(res, dir.File("game.swf"), "0123456789abcdef"), 0);
    EXPECT_EQ(ReadWholeFile(cdn + "/img/a.png"), "png bytes");
    std::string dictionary = ReadWholeFile(cdn + "/hashdict.txt");
    EXPECT_EQ(UnzipEntry(cdn + "/hashdict.zip", "hashdict.txt"), dictionary);
    // Records are sorted by path: the png record holds its size, 9 ("png bytes"), and level.dat
    // holds its CRC.
    EXPECT_EQ(dictionary, fileserver::EncodeDictionaryRecord("img/a.png", 9) +
                              fileserver::EncodeDictionaryRecord("level.dat", Crc("level")));
    std::string sealed = ReadWholeFile(cdn + "/GameFrame.dat");
    // The enciphered movie must differ from the 100 's' bytes; only deciphering with the same key
    // gives them back.
    EXPECT_NE(sealed, std::string(100, 's'));
    ASSERT_EQ(RunProgram({kBin + "/launcher-cdn", "decipher", "--key", "0123456789abcdef",
                          cdn + "/GameFrame.dat", dir.File("back.swf")}),
              0);
    EXPECT_EQ(ReadWholeFile(dir.File("back.swf")), std::string(100, 's'));
    // hashkey.txt holds the decimal CRC of the enciphered movie and the decimal CRC of the
    // dictionary, separated by one space.
    EXPECT_EQ(ReadWholeFile(cdn + "/hashkey.txt"),
              std::to_string(Crc(sealed)) + " " + std::to_string(Crc(dictionary)));

    // Refused: nothing changes in the published tree.
    std::string before = ReadWholeFile(cdn + "/hashkey.txt");
    RunProgram({"/bin/mkdir", "-p", dir.File("long")});
    // A file name of 130 'n' characters plus ".png", 134 characters in all, which is longer than a
    // request can carry.
    WriteWholeFile(dir.File("long/") + std::string(130, 'n') + ".png", "x");
    struct Case {
        const char* name;
        std::string resources, movie, key;
    } cases[] = {
        {"short key", res, dir.File("game.swf"), "short"},
        {"no movie", res, dir.File("none.swf"), "0123456789abcdef"},
        {"no resources", dir.File("none"), dir.File("game.swf"), "0123456789abcdef"},
        {"a name no request can carry", dir.File("long"), dir.File("game.swf"), "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(publish(c.resources, c.movie, c.key), 1) << c.name;
        EXPECT_EQ(ReadWholeFile(cdn + "/hashkey.txt"), before) << c.name;
        // The staging path, the tree's path with ".publishing" added, must not be left behind
        // after a refusal.
        EXPECT_FALSE(PathExists(cdn + ".publishing")) << c.name;
    }
}
