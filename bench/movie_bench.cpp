// The game movie's way into the control: deciphering a 20 MB movie, and
// loading it into the stand-in Flash control (stream, SWF checks,
// inflating) on the headless desktop. Medians of several runs.
//
//   movie_bench [--megabytes N] [--runs N]

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "game/flash_memory_stream.h"
#include "game/movie_cipher.h"
#include "game/movie_loader.h"
#include "game/shockwave_flash.h"
#include "platform/desktop.h"
#include "platform/dialog.h"
#include "platform/headless/headless_backend.h"

using namespace platform;

int main(int argc, char** argv) {
    size_t megabytes = 20;
    int runs = 5;
    // Flags are read in pairs; an unknown flag is skipped along with the word after it, and a last
    // flag with no value after it is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--megabytes")
            megabytes = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::string(argv[i]) == "--runs")
            runs = std::atoi(argv[i + 1]);
    }
    const std::string key = "0123456789abcdef";
    // Megabytes become bytes by a shift of 20: the default 20 gives 20 971 520 bytes of filler.
    size_t n = megabytes << 20;

    // A movie that big: its bulk is binary data after the script line, random
    // so that compression does not flatter the figures.
    std::string filler(n, '\0');
    // The fixed seed makes every run build the same movie.
    std::mt19937 random(7);
    for (char& c : filler)
        c = static_cast<char>('a' + random() % 26);
    std::printf("movie of %zu MB, %d runs, median\n", megabytes, runs);
    // The printed label names 'C' as zlib (CWS) and 'F' as plain (FWS); each pass builds,
    // enciphers and measures its own movie.
    for (char compression : {'F', 'C'}) {
        SwfBuildOptions o;
        o.compression = compression;
        o.script = std::string("#!movie-script 1\n#") + filler + "\n";
        std::vector<uint8_t> swf = BuildSwf(o);
        std::vector<uint8_t> sealed(swf.size()), plain(swf.size() + 200);
        game::EncipherGameMovie(swf.data(), swf.size(), key, sealed.data());

        std::vector<double> decipher, load;
        // The headless desktop stays installed for all runs of one compression and is uninstalled
        // before the next.
        Desktop::Install(std::make_unique<HeadlessBackend>());
        for (int r = 0; r < runs; ++r) {
            double t0 = bench::NowMs();
            game::DecipherGameMovie(sealed.data(), sealed.size(), key, plain.data());
            double t1 = bench::NowMs();
            decipher.push_back(t1 - t0);

            // Each run builds a new host dialog and control and destroys the dialog at the end, so
            // every load starts into a control that has no movie yet.
            Scoped<Dialog> host(DialogTemplate{WS_POPUP | WS_VISIBLE, 0, 0, 0, 800, 600, L""});
            host.CreateModeless();
            game::CShockwaveFlash flash;
            flash.Create(L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 800, 600}, &host, 170);
            // The stream is given swf.size(), not plain.size(), so the 200 extra bytes of the
            // plain buffer are not part of the movie.
            game::FlashMemoryStream stream(plain.data(), static_cast<uint32_t>(swf.size()));
            // Only LoadMovieFromStream is timed; creating the dialog, the control and the stream
            // is outside the measurement.
            double t2 = bench::NowMs();
            game::LoadMovieFromStream(&flash, &stream, true);
            double t3 = bench::NowMs();
            load.push_back(t3 - t2);
            auto* player = static_cast<FlashPlayer*>(flash.GetControlUnknown());
            // A failed load is reported, but its time still counts toward the median.
            if (!player->HasMovie())
                std::printf("  the movie did not load: %s\n", player->LogLines().back().c_str());
            host.DestroyWindow();
        }
        Desktop::Uninstall();
        // Percentile at 0.5 is the median: with 5 runs it is the third smallest time.
        double d = bench::Percentile(decipher, 0.5), l = bench::Percentile(load, 0.5);
        // Throughput is movie bytes over 2^20 over seconds: a 20 MB movie deciphered in 40 ms
        // shows about 500 MB/s.
        std::printf("%s: decipher %.1f ms (%.0f MB/s), load into the control %.1f ms\n",
                    compression == 'C' ? "zlib (CWS)" : "plain (FWS)", d,
                    static_cast<double>(swf.size()) / (1 << 20) / (d / 1000), l);
    }
    return 0;
}
