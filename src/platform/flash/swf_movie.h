#pragma once

// The SWF container as the stand-in player reads it: the header (FWS plain,
// CWS with zlib, ZWS with LZMA), the stage rectangle, frame rate and count,
// and the tags it honours: SetBackgroundColor (9) and one DefineBinaryData
// (87) whose data is a movie script. Everything is bounds-checked; a file
// that is not a whole SWF is refused with the reason.
//
//   offset 0  "FWS" | "CWS" | "ZWS", version byte, UI32 length of the whole
//             uncompressed file
//   CWS:      from offset 8, a zlib stream of the rest
//   ZWS:      UI32 compressed length, 5 LZMA property bytes, the LZMA data
//   then      RECT (bit-packed, twips), UI16 frame rate (8.8), UI16 frame
//             count, tags (UI16 code << 6 | length, 0x3F: UI32 length follows)

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// The largest movie the player takes, uncompressed.
constexpr uint32_t kMaxMovieBytes = 256u << 20;

struct SwfMovie {
    char compression = 'F'; // F, C or Z
    uint8_t version = 0;
    uint32_t fileLength = 0;
    int width = 0, height = 0; // stage in pixels
    double frameRate = 0;
    uint16_t frameCount = 0;
    bool hasBackground = false;
    COLORREF background = RGB(255, 255, 255);
    bool hasScript = false;
    std::string script; // the data of the script tag, its first line included
};

// The first line of a script tag's data.
constexpr char kMovieScriptMagic[] = "#!movie-script 1";

// False, with the reason in *why, for bytes that are not a whole SWF.
bool ParseSwf(const uint8_t* data, size_t size, SwfMovie* movie, std::string* why);

struct SwfBuildOptions {
    int width = 550, height = 400;
    double frameRate = 24;
    COLORREF background = RGB(255, 255, 255);
    char compression = 'F';
    uint8_t version = 10;
    std::string script; // empty: no script tag
};

// A valid one-frame movie (empty only if the compressor fails).
std::vector<uint8_t> BuildSwf(const SwfBuildOptions& options);

} // namespace platform
