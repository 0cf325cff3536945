// Replays every fuzz target over seeds and deterministic mutations of them,
// so the suite (and its sanitizer run) checks that no malformed input
// crashes or reads out of bounds.

#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <random>

#include "app/zip_writer.h"
#include "fileserver/file_server.h"
#include "fuzz_targets.h"
#include "platform/bitmap.h"
#include "platform/flash/swf_movie.h"
#include "support/http_server.h"
#include "support/movie_client.h"
#include "support/websocket_client.h"

using namespace testing_support;

namespace {

using Target = std::function<void(const uint8_t*, size_t)>;

// Seeds as they are, cut short, and mutated: bytes flipped, bytes inserted,
// runs duplicated.
void Replay(const Target& target, const std::vector<std::string>& seeds, int mutations = 300) {
    // The fixed seed makes every run replay the same mutations, so a failing input can be
    // reproduced.
    std::mt19937 random(12345);
    auto run = [&](const std::string& s) {
        target(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    // Empty input is always tried first, whatever the seeds are.
    run("");
    for (const std::string& seed : seeds) {
        run(seed);
        // Prefixes are taken at steps of 1 + size/16. For example, a 40-byte seed gives a step of
        // 3 and cuts at lengths 0, 3, … 39, which is 14 prefixes.
        for (size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 16)
            run(seed.substr(0, cut));
        for (int i = 0; i < mutations; ++i) {
            std::string m = seed;
            // Each mutant gets one to four edits, applied to a fresh copy of the seed.
            int edits = 1 + static_cast<int>(random() % 4);
            // The emptiness check keeps random() % m.size() from dividing by zero when a seed is
            // empty.
            for (int e = 0; e < edits && !m.empty(); ++e) {
                size_t at = random() % m.size();
                switch (random() % 4) {
                case 0:
                    m[at] = static_cast<char>(random());
                    break;
                case 1:
                    m.insert(at, 1, static_cast<char>(random()));
                    break;
                case 2:
                    // This duplicates up to 15 bytes starting at at; substr stops at the end of
                    // the string if fewer remain.
                    m.insert(at, m.substr(at, random() % 16));
                    break;
                default:
                    // This flips a single bit of the chosen byte.
                    m[at] ^= static_cast<char>(1 << (random() % 8));
                    break;
                }
            }
            run(m);
        }
    }
}

// A record is one length byte, the name, and a four-byte value, so a name can have at most 255
// characters.
std::string Record(const std::string& name, uint32_t value) {
    return std::string(1, static_cast<char>(name.size())) + name + MovieClient::U32(value);
}

} // namespace

TEST(FuzzReplay, ResourceDictionary) {
    Replay(fuzz::ResourceDictionary,
           {Record("a.swf", 7) + Record("", 1) + Record("dir/b.png", 99)});
}

TEST(FuzzReplay, Settings) {
    Replay(fuzz::Settings,
           {"\xEF\xBB\xBF[global]\r\nlinkCount=2\nmenuCount=1\npicCount=2\ngameButtonCount=1\n"
            "aesKey=0123456789abcdef\n[link1]\nurl=x\ntype=4\n[gamePic2]\nx=1\n[menu1]\ntitle=t\n"
            "[gamebutton1]\ntitle=按钮\n"},
           200);
}

TEST(FuzzReplay, PacketReader) {
    Replay(fuzz::PacketReaderInput, {MovieClient::U32(5) + MovieClient::StringRecord("echo") +
                                     MovieClient::StringRecord(std::string(200, 'p'))});
}

TEST(FuzzReplay, Frames) {
    Replay(fuzz::Frames,
           {"FLH1" + MovieClient::FileRequestFrame(1, 2, 3, "e", "a/b.swf") + "garbage" +
                MovieClient::SetAddressesFrame("/x", "http://y/"),
            std::string(23, 'p')},
           150);
}

TEST(FuzzReplay, Png) {
    // The two PNG seeds are a 5x4 image with alpha and an opaque 3x3 image, both made by the real
    // encoder.
    platform::Bitmap image(5, 4, 0x80FF8040u);
    image.hasAlpha = true;
    Replay(fuzz::Png, {image.EncodePng(), platform::Bitmap(3, 3, 0xFF0000FFu).EncodePng()});
}

TEST(FuzzReplay, ZipArchive) {
    TempDir dir;
    // A real archive is written to disk and read back, so the seed has the layout the zip writer
    // produces.
    ASSERT_TRUE(app::WriteZipFile(dir.File("z.zip"), {{"config/cg.txt", "[global]\nlinkCount=1\n"},
                                                      {"config/a.png", std::string(300, 'a')}}));
    Replay(fuzz::ZipArchive, {ReadWholeFile(dir.File("z.zip"))});
}

TEST(FuzzReplay, ExecutableLayout) {
    // This builds a minimal PE image. The offset stored at 0x3C points to the "PE" signature at
    // 0x80, and the bytes after it set the COFF section count to one and the optional header size
    // to 240.
    std::string pe(0x400, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = 0x80;
    std::memcpy(&pe[0x80], "PE\0\0", 4);
    pe[0x86] = 1;
    pe[0x94] = static_cast<char>(240);
    // A real executable from the system is also used as a seed, next to the hand-built one.
    Replay(fuzz::ExecutableLayout, {ReadWholeFile("/bin/true"), pe}, 200);
}

TEST(FuzzReplay, Movie) {
    const std::string script = "#!movie-script 1\non call f\n  log \"$1 $flashvars.x\"\n"
                               "  request a/b.png 1 2\nend\non click 1 2 3 4\n  fill 00FF00\nend\n";
    // The second seed is a query string with malformed escapes ("%4" is cut short, "%zz" is not
    // hex) and a '+'.
    std::vector<std::string> seeds = {script, "a=1&b=%41%4&c+d=%zz"};
    // The same script is packed once for each of the compression letters, so every decompression
    // path gets mutated input.
    for (char compression : {'F', 'C', 'Z'}) {
        platform::SwfBuildOptions o;
        o.compression = compression;
        o.script = script;
        std::vector<uint8_t> swf = platform::BuildSwf(o);
        seeds.emplace_back(swf.begin(), swf.end());
    }
    Replay(fuzz::Movie, seeds, 200);
}

TEST(FuzzReplay, InvokeRequest) {
    Replay(fuzz::InvokeRequest,
           {"<invoke name=\"JsCallClient\" returntype=\"xml\"><arguments><string>6</string>"
            "<string>a&amp;b</string><string/></arguments></invoke>"});
}

TEST(FuzzReplay, WebSocketInput) {
    // The opcodes are text (0x1), ping (0x9), continuation (0x0) and close (0x8). The close
    // payload 0x03E8 is status 1000. The text frame is built with false as its third argument, and
    // the continuation frame follows it.
    std::string frames = WebSocketClient::MaskedFrame(0x1, "FL", false) +
                         WebSocketClient::MaskedFrame(0x9, "ping") +
                         WebSocketClient::MaskedFrame(0x0, std::string(300, 'h')) +
                         WebSocketClient::MaskedFrame(0x8, "\x03\xE8");
    Replay(
        fuzz::WebSocketInput,
        {WebSocketClient::UpgradeRequest("/s/127.0.0.1/4000", "player://game") + frames, frames});
}
