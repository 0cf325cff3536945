// launcher-movie: builds and inspects the scripted movies the stand-in Flash
// player plays (the demo's movies and the tests').
//
//   launcher-movie build --script FILE [--width W --height H --fps N
//                        --background RRGGBB --compress none|zlib|lzma] -o OUT.swf
//       a valid one-frame SWF whose DefineBinaryData tag carries the script
//   launcher-movie info FILE.swf
//       the header fields, and whether a script is present (and parses)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/flash/movie_script.h"
#include "platform/flash/swf_movie.h"
#include "zolib/file_util.h"

using namespace platform;

namespace {

// Returns 2 for a malformed command line, which keeps it apart from 1, the code for a failed read,
// parse or write.
int Usage() {
    std::fprintf(stderr,
                 "usage: launcher-movie build --script FILE [--width W --height H --fps N\n"
                 "                            --background RRGGBB --compress none|zlib|lzma] "
                 "-o OUT.swf\n"
                 "       launcher-movie info FILE.swf\n");
    return 2;
}

// Accepts only a whole decimal string in [least, most]: an empty text, trailing characters as in
// "12x", or a value such as 3201 for a width all return false and leave out untouched.
bool Number(const char* text, int least, int most, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < least || v > most)
        return false;
    *out = static_cast<int>(v);
    return true;
}

int Build(int argc, char** argv) {
    SwfBuildOptions options;
    std::string scriptPath, out;
    // Every option takes a value, so each pass consumes a pair; an option left without a value
    // ends in usage, and so does an unknown option once its value is taken.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        int n = 0;
        if (arg == "--script") {
            scriptPath = value;
        } else if (arg == "-o") {
            out = value;
        } else if (arg == "--width" || arg == "--height") {
            if (!Number(value, 1, 3200, &n)) {
                std::fprintf(stderr, "launcher-movie: %s must be 1..3200\n", arg.c_str());
                return 1;
            }
            (arg == "--width" ? options.width : options.height) = n;
        } else if (arg == "--fps") {
            if (!Number(value, 1, 120, &n)) {
                std::fprintf(stderr, "launcher-movie: --fps must be 1..120\n");
                return 1;
            }
            options.frameRate = n;
        } else if (arg == "--background") {
            char* end = nullptr;
            unsigned long rgb = std::strtoul(value, &end, 16);
            // The value must be exactly six characters that parse to the end: "1A2B3C" gives
            // 0x1A2B3C, and the shifts by 16 and 8 bring the red and green bytes down for RGB.
            if (std::string(value).size() != 6 || *end) {
                std::fprintf(stderr, "launcher-movie: --background is RRGGBB\n");
                return 1;
            }
            options.background =
                RGB(static_cast<int>(rgb >> 16), static_cast<int>(rgb >> 8), static_cast<int>(rgb));
        } else if (arg == "--compress") {
            std::string kind = value;
            // The letters are the first byte of the SWF signature: FWS means uncompressed, CWS
            // zlib and ZWS LZMA.
            if (kind == "none")
                options.compression = 'F';
            else if (kind == "zlib")
                options.compression = 'C';
            else if (kind == "lzma")
                options.compression = 'Z';
            else
                return Usage();
        } else {
            return Usage();
        }
    }
    if (scriptPath.empty() || out.empty())
        return Usage();
    // The script text is read straight into options.script, which BuildSwf carries in the movie.
    if (!zolib::ReadWholeFile(scriptPath, &options.script)) {
        std::fprintf(stderr, "launcher-movie: cannot read %s\n", scriptPath.c_str());
        return 1;
    }
    std::vector<ScriptHandler> handlers;
    std::string why;
    // The script is parsed before building, so a movie with a script the parser refuses is never
    // written; the handlers themselves are not used here.
    if (!ParseMovieScript(options.script, &handlers, &why)) {
        std::fprintf(stderr, "launcher-movie: %s: %s\n", scriptPath.c_str(), why.c_str());
        return 1;
    }
    std::vector<uint8_t> swf = BuildSwf(options);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(swf.data()), static_cast<std::streamsize>(swf.size()));
    file.close();
    // The check comes after close, so a failed write or close, or an empty result from BuildSwf,
    // all report failure; by then the output file may already have been created or truncated.
    if (swf.empty() || !file) {
        std::fprintf(stderr, "launcher-movie: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

int Info(const std::string& path) {
    std::string bytes;
    if (!zolib::ReadWholeFile(path, &bytes)) {
        std::fprintf(stderr, "launcher-movie: cannot read %s\n", path.c_str());
        return 1;
    }
    SwfMovie movie;
    std::string why;
    if (!ParseSwf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &movie, &why)) {
        std::fprintf(stderr, "launcher-movie: %s is not a movie: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    // Any compression letter other than C or Z is reported as none.
    const char* kind = movie.compression == 'C'   ? "zlib"
                       : movie.compression == 'Z' ? "lzma"
                                                  : "none";
    // The frame rate is printed with %g, so a whole rate such as 30 appears without decimals.
    std::printf("compression %s\nversion %u\nlength %u\nstage %dx%d\nframe rate %g\nframes %u\n",
                kind, movie.version, movie.fileLength, movie.width, movie.height, movie.frameRate,
                movie.frameCount);
    if (movie.hasBackground)
        std::printf("background %02X%02X%02X\n", GetRValue(movie.background),
                    GetGValue(movie.background), GetBValue(movie.background));
    if (!movie.hasScript) {
        std::printf("script none\n");
        return 0;
    }
    std::vector<ScriptHandler> handlers;
    // A script that does not parse is reported but is not an error: info still exits with 0.
    if (ParseMovieScript(movie.script, &handlers, &why))
        std::printf("script %zu handlers\n", handlers.size());
    else
        std::printf("script refused: %s\n", why.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    if (command == "build")
        return Build(argc, argv);
    // info takes exactly one path; build checks its own arguments.
    if (command == "info" && argc == 3)
        return Info(argv[2]);
    return Usage();
}
