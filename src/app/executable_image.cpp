/*
 * Finds where the executable's own image ends inside its file, so that the appended package and
 * the trailing signature block can be located. ReadImageLayout first sets the signature block
 * aside when the file's last 8 bytes are the magic. It then asks ElfEnd or PeEnd, chosen by the
 * file's leading bytes, where the image ends. Every header field goes through Read, which refuses
 * any read past the buffer. A file of neither kind, or one whose headers point outside it, leaves
 * the image end at packageEnd, so no package lies between them.
 */
#include "app/executable_image.h"

#include <algorithm>
#include <cstring>
#include <elf.h>

namespace app {
namespace {

template <typename T>
bool Read(const uint8_t* bytes, size_t size, uint64_t offset, T* out) {
    // The offset is checked first so that size - offset cannot wrap; a field that ends exactly at
    // size is allowed.
    if (offset > size || size - offset < sizeof(T))
        return false;
    std::memcpy(out, bytes + offset, sizeof(T));
    return true;
}

template <typename Ehdr, typename Shdr, typename Phdr>
bool ElfEnd(const uint8_t* bytes, size_t size, size_t* end) {
    Ehdr eh;
    if (!Read(bytes, size, 0, &eh))
        return false;
    // The end is the largest of the ELF header, both header tables and the file bytes of every
    // section and segment.
    uint64_t last = sizeof(Ehdr);
    if (eh.e_shoff && eh.e_shnum) {
        // Entries smaller than the struct would be misread, so such headers are refused.
        if (eh.e_shentsize < sizeof(Shdr))
            return false;
        last = std::max<uint64_t>(last,
                                  eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * eh.e_shentsize);
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            Shdr sh;
            if (!Read(bytes, size, eh.e_shoff + static_cast<uint64_t>(i) * eh.e_shentsize, &sh))
                return false;
            // SHT_NOBITS sections such as .bss take no bytes in the file.
            if (sh.sh_type != SHT_NOBITS)
                last = std::max<uint64_t>(last, sh.sh_offset + sh.sh_size);
        }
    }
    if (eh.e_phoff && eh.e_phnum) {
        if (eh.e_phentsize < sizeof(Phdr))
            return false;
        last = std::max<uint64_t>(last,
                                  eh.e_phoff + static_cast<uint64_t>(eh.e_phnum) * eh.e_phentsize);
        for (unsigned i = 0; i < eh.e_phnum; ++i) {
            Phdr ph;
            if (!Read(bytes, size, eh.e_phoff + static_cast<uint64_t>(i) * eh.e_phentsize, &ph))
                return false;
            last = std::max<uint64_t>(last, ph.p_offset + ph.p_filesz);
        }
    }
    // Any region past the buffer means the image is not recognised.
    if (last > size)
        return false;
    *end = static_cast<size_t>(last);
    return true;
}

bool PeEnd(const uint8_t* bytes, size_t size, size_t* end) {
    uint32_t signatureAt;
    uint8_t signature[4];
    uint16_t sections, optionalSize;
    // The DOS header field at 0x3C holds the offset of the "PE\0\0" signature, and the COFF header
    // follows it.
    if (!Read(bytes, size, 0x3C, &signatureAt) || !Read(bytes, size, signatureAt, &signature) ||
        std::memcmp(signature, "PE\0\0", 4) != 0)
        return false;
    uint64_t coff = static_cast<uint64_t>(signatureAt) + 4;
    // The section count sits at COFF+2 and the optional header size at COFF+16; a file with zero
    // sections is refused.
    if (!Read(bytes, size, coff + 2, &sections) || !Read(bytes, size, coff + 16, &optionalSize) ||
        sections == 0)
        return false;
    // Section headers of 40 bytes follow the optional header; only the last one's raw data end is
    // used, e.g. pointer 0x9000 and size 0x1000 give 0xA000.
    uint64_t table = coff + 20 + optionalSize;
    uint64_t last = table + static_cast<uint64_t>(sections - 1) * 40;
    uint32_t rawSize, rawPointer;
    if (!Read(bytes, size, last + 16, &rawSize) || !Read(bytes, size, last + 20, &rawPointer))
        return false;
    uint64_t e = static_cast<uint64_t>(rawPointer) + rawSize;
    if (e > size)
        return false;
    *end = static_cast<size_t>(e);
    return true;
}

} // namespace

ImageLayout ReadImageLayout(const uint8_t* bytes, size_t size) {
    ImageLayout layout;
    layout.packageEnd = size;
    // A 10000-byte file ending in the magic gets packageEnd 9896 (10000 - 104).
    if (size >= kSignatureBlockSize && std::memcmp(bytes + size - 8, kSignatureMagic, 8) == 0) {
        layout.hasSignature = true;
        layout.packageEnd = size - kSignatureBlockSize;
    }
    size_t end = 0;
    if (size >= 4 && std::memcmp(bytes, ELFMAG, SELFMAG) == 0 && size > EI_CLASS) {
        // Any class other than 64-bit is read with the 32-bit structures.
        bool ok = bytes[EI_CLASS] == ELFCLASS64
                      ? ElfEnd<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(bytes, size, &end)
                      : ElfEnd<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(bytes, size, &end);
        layout.recognised = ok;
    } else if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
        layout.recognised = PeEnd(bytes, size, &end);
    }
    // The image end never passes packageEnd: an image end of 8000 with packageEnd 9896 puts the
    // package at bytes 8000 to 9896.
    layout.imageEnd = layout.recognised ? std::min(end, layout.packageEnd) : layout.packageEnd;
    return layout;
}

} // namespace app
