/*
 * Tests the zolib stream classes: CFileStream over paths in a per-test temporary directory,
 * CopyFrom between two streams, CHandleStream over a borrowed descriptor, and the directory
 * helpers. The fixture creates a fresh directory in SetUp and removes it in TearDown. Its helpers
 * read and write raw bytes beside the streams so results can be checked independently.
 * MemoryStream is a read-only CBaseStream over a string, so CopyFrom's handling of its source's
 * position can be observed without files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "zolib/file_stream.h"
#include "zolib/file_util.h"
#include "zolib/text_convert.h"

using namespace zolib::stream;

namespace {

class StreamTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in pattern in place, so after the call pattern holds the created
    // directory's name, which dir_ copies.
    void SetUp() override {
        char pattern[] = "/tmp/zolib-stream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The streams take wide paths, so each name is joined to dir_ and converted with PathToWide.
    std::wstring Path(const char* name) { return zolib::string::PathToWide(dir_ + "/" + name); }
    void WriteFile(const char* name, const std::string& bytes) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    }
    std::string ReadFile(const char* name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

// A stream over a string, to show CopyFrom's source handling without files.
class MemoryStream : public CBaseStream {
public:
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
    // The target is the base plus the offset, where the base is 0 for begin, pos_ for current, and
    // the size for any other origin. A negative target returns -1 and leaves pos_ alone. Seeking
    // past the end is allowed.
    int64_t Seek(int64_t offset, int origin) override {
        int64_t base = origin == kSeekBegin ? 0 : origin == kSeekCurrent ? pos_ : size();
        if (base + offset < 0)
            return -1;
        return pos_ = base + offset;
    }
    // Copies the smaller of count and the bytes left, where bytes left is clamped at 0. For
    // example, at position 6 of 10 a request for 100 bytes yields 4, and a position past the end
    // yields 0.
    int64_t Read(void* buffer, uint64_t count) override {
        int64_t n =
            std::min<int64_t>(static_cast<int64_t>(count), std::max<int64_t>(0, size() - pos_));
        std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    // Every write fails with -1, which makes the stream read-only.
    int64_t Write(const void*, uint64_t) override { return -1; }
    int64_t pos() const { return pos_; }

private:
    int64_t size() const { return static_cast<int64_t>(bytes_.size()); }
    std::string bytes_;
    int64_t pos_ = 0;
};

} // namespace

// A stream on a missing file is invalid, and its Read and Seek report -1 instead of touching a
// descriptor.
TEST_F(StreamTest, OpenExistingFailsOnMissingFileAndCreateTruncates) {
    CFileStream missing(Path("none"), kOpenExisting);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.Read(nullptr, 1), -1);
    EXPECT_EQ(missing.Seek(0, kSeekEnd), -1);

    WriteFile("old", "previous content");
    {
        // kCreateAlways on an existing file truncates it to 0 bytes before the write.
        CFileStream created(Path("old"), kCreateAlways);
        ASSERT_TRUE(created.IsValid());
        EXPECT_EQ(created.GetSize(), 0);
        EXPECT_EQ(created.Write("new", 3), 3);
    }
    EXPECT_EQ(ReadFile("old"), "new");

    {
        // kCreateAlways also creates a file that does not exist, which kOpenExisting can then
        // open.
        CFileStream fresh(Path("fresh"), kCreateAlways);
        ASSERT_TRUE(fresh.IsValid());
    }
    CFileStream existing(Path("fresh"), kOpenExisting);
    EXPECT_TRUE(existing.IsValid());
}

TEST_F(StreamTest, ReadWriteSeekAndSizeKeepTheirConventions) {
    WriteFile("data", "0123456789");
    CFileStream s(Path("data"), kOpenExisting);
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(s.Seek(4, kSeekBegin), 4);
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.Seek(0, kSeekCurrent), 4); // GetSize kept the position
    char buf[16] = {};
    EXPECT_EQ(s.Read(buf, 16), 6);
    EXPECT_STREQ(buf, "456789");
    EXPECT_EQ(s.Read(buf, 16), 0); // end of file
    EXPECT_EQ(s.Seek(-2, kSeekEnd), 8);
    // From position 8, an offset of -20 would give -12, so the seek is refused with -1.
    EXPECT_EQ(s.Seek(-20, kSeekCurrent), -1);
    EXPECT_TRUE(s.SetSize(3));
    EXPECT_EQ(s.GetSize(), 3);
    EXPECT_EQ(s.Seek(0, 7), -1); // unknown origin
}

// A count of 0 copies the whole source from its start, even though the source sits at 123, and
// then puts the source back at 123.
TEST_F(StreamTest, CopyFromZeroCopiesWholeSourceAndRestoresItsPosition) {
    std::string content(20000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    MemoryStream source(content);
    source.Seek(123, kSeekBegin);

    CFileStream target(Path("copy"), kCreateAlways);
    EXPECT_EQ(target.CopyFrom(source, 0), 20000);
    EXPECT_EQ(source.pos(), 123);
    EXPECT_EQ(ReadFile("copy"), content);
}

// Copying 3 bytes from position 6 takes "ghi" and leaves the source at 6. Asking for 100 from
// there gets only "ghij" (4 bytes), so the file holds "ghighij".
TEST_F(StreamTest, CopyFromCountStartsAtSourcePositionAndStopsAtItsEnd) {
    MemoryStream source("abcdefghij");
    source.Seek(6, kSeekBegin);
    CFileStream target(Path("part"), kCreateAlways);
    EXPECT_EQ(target.CopyFrom(source, 3), 3);
    EXPECT_EQ(source.pos(), 6);
    EXPECT_EQ(target.CopyFrom(source, 100), 4); // runs out after "ghij"
    EXPECT_EQ(ReadFile("part"), "ghighij");

    MemoryStream empty("");
    EXPECT_EQ(target.CopyFrom(empty, 0), 0);
    EXPECT_EQ(target.CopyFrom(empty, -5), -5); // not positive: returned as is
}

// The owner closes its own descriptor at scope end, while the dup stays separate. Destroying the
// CHandleStream does not close fd, so lseek still works and finds the 1-byte size.
TEST_F(StreamTest, HandleStreamLeavesItsDescriptorOpen) {
    WriteFile("h", "x");
    int fd;
    {
        CFileStream owner(Path("h"), kOpenExisting);
        fd = dup(owner.handle);
    }
    { CHandleStream borrowed(fd); }
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 1); // still open
    close(fd);
}

// Both '/' and '\' split components, and a doubled separator over existing directories still
// succeeds. A regular file in the chain stops it without creating anything below it, and a
// 5000-character single name fails.
TEST_F(StreamTest, CreateDirectoryChainTakesBothSeparatorsAndStopsAtFiles) {
    using zolib::CreateDirectoryChain;
    using zolib::FileExists;
    EXPECT_TRUE(CreateDirectoryChain(Path("a/b\\c")));
    EXPECT_TRUE(FileExists(Path("a/b/c")));
    EXPECT_TRUE(CreateDirectoryChain(Path("a//b")));

    WriteFile("plain", "x");
    EXPECT_FALSE(CreateDirectoryChain(Path("plain/sub")));
    EXPECT_FALSE(FileExists(Path("plain/sub")));
    EXPECT_FALSE(CreateDirectoryChain(std::wstring(5000, L'd')));
}

// The split is at the last '/' or '\'. A name with no separator, or with one only in first place,
// gives an empty directory part.
TEST(FileUtil, DirectoryPartIsTheTextBeforeTheLastSeparator) {
    struct {
        std::wstring path, dir;
    } cases[] = {{L"/a/b/c.txt", L"/a/b"}, {L"a\\b/c", L"a\\b"}, {L"c.txt", L""}, {L"/c.txt", L""}};
    for (auto& c : cases)
        EXPECT_EQ(zolib::GetDirectoryPart(c.path), c.dir);
}
