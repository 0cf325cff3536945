#pragma once

// Where a launcher executable's own image ends and what follows it: the
// appended package (a ZIP archive) and, at the very end, an optional
// signature block.
//
//   | executable image | package (ZIP) ... | signature block (104 bytes) |
//   0              imageEnd           packageEnd                    size

#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

constexpr char kSignatureMagic[] = "LCHSIG01";
constexpr size_t kSignatureBlockSize = 32 + 64 + 8;

struct ImageLayout {
    bool recognised = false; // an ELF, PE32 or PE32+ image
    size_t imageEnd = 0;     // first byte after the image
    size_t packageEnd = 0;   // first byte of the signature block, or the size
    bool hasSignature = false;
};

// ELF: the largest end of the section header table, of any section with
// bytes in the file and of any segment. PE32/PE32+: the end of the raw data
// of the last section, found through the optional header's own size.
ImageLayout ReadImageLayout(const uint8_t* bytes, size_t size);

} // namespace app
