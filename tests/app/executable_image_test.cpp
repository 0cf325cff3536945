// Where the image ends in ELF and PE files, and the signature block.

#include <gtest/gtest.h>

#include <cstring>

#include "app/executable_image.h"
#include "support/http_server.h"

using app::ReadImageLayout;

namespace {

// Both helpers store the value's bytes in host order at the given offset of a string that is
// already long enough.
void Put32(std::string& s, size_t at, uint32_t v) {
    std::memcpy(&s[at], &v, 4);
}
void Put16(std::string& s, size_t at, uint16_t v) {
    std::memcpy(&s[at], &v, 2);
}

// A minimal PE image: two sections, the last one's raw data ending at 0x600.
std::string PeImage(uint16_t optionalHeaderSize) {
    // e_lfanew at 0x3C points to the signature at 0x80. The file header follows at 0x84, with the
    // section count 2 at +2 and the optional header size at +16. The section table comes after the
    // 20-byte file header and the optional header. The second 40-byte entry gets its raw data at
    // 0x400 with size 0x200, so the image ends at 0x600.
    std::string pe(0x600, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    Put32(pe, 0x3C, 0x80);
    std::memcpy(&pe[0x80], "PE\0\0", 4);
    Put16(pe, 0x84 + 2, 2);
    Put16(pe, 0x84 + 16, optionalHeaderSize);
    size_t table = 0x84 + 20 + optionalHeaderSize;
    Put32(pe, table + 40 + 16, 0x200); // SizeOfRawData of the last section
    Put32(pe, table + 40 + 20, 0x400); // PointerToRawData
    return pe;
}

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

} // namespace

TEST(ExecutableImage, PeImagesEndAfterTheirLastSectionForBothHeaderSizes) {
    // The two sizes put the section table at different offsets, so the expected end holds only if
    // the reader takes that size from the file.
    for (uint16_t optional : {uint16_t{224}, uint16_t{240}}) { // PE32, PE32+
        std::string file = PeImage(optional) + "PK-package";
        auto layout = ReadImageLayout(Bytes(file), file.size());
        EXPECT_TRUE(layout.recognised) << optional;
        EXPECT_EQ(layout.imageEnd, 0x600u) << optional;
        EXPECT_EQ(layout.packageEnd, file.size()) << optional;
    }
}

TEST(ExecutableImage, ElfImageEndsWhereItsLastSectionOrTableEnds) {
    std::string elf = testing_support::ReadWholeFile("/proc/self/exe");
    auto plain = ReadImageLayout(Bytes(elf), elf.size());
    ASSERT_TRUE(plain.recognised);
    EXPECT_EQ(plain.imageEnd, elf.size());

    // Appends a 7-byte payload, 96 filler bytes and an 8-byte trailer. packageEnd is expected
    // right after ZIPDATA, so the trailing 104 bytes count as the signature block.
    std::string signedFile = elf + "ZIPDATA" + std::string(96, 'k') + "LCHSIG01";
    auto layout = ReadImageLayout(Bytes(signedFile), signedFile.size());
    EXPECT_TRUE(layout.hasSignature);
    EXPECT_EQ(layout.imageEnd, elf.size());
    EXPECT_EQ(layout.packageEnd, elf.size() + 7);
}

TEST(ExecutableImage, DamagedHeadersAreNotRecognisedAndNeverReadOutOfBounds) {
    std::string pe = PeImage(240);
    Put32(pe, 0x3C, 0xFFFFFFF0u); // the signature's offset points outside
    EXPECT_FALSE(ReadImageLayout(Bytes(pe), pe.size()).recognised);
    // The first 100 bytes keep the start of the ELF header but not the section headers it refers
    // to.
    std::string elf = testing_support::ReadWholeFile("/proc/self/exe").substr(0, 100);
    EXPECT_FALSE(ReadImageLayout(Bytes(elf), elf.size()).recognised);
    EXPECT_FALSE(ReadImageLayout(Bytes(std::string("MZ")), 2).recognised);
}
