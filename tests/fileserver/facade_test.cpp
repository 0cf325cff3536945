// The facade: port choice, the dictionary file and the resource checksum.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "fetch/cache_file.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "fileserver/session_server.h"
#include "support/http_server.h"
#include "support/movie_client.h"
#include "zolib/text_convert.h"

using namespace fileserver;
using namespace testing_support;

namespace {

// Listening sockets that hold loopback ports for a test.
class PortBlocker {
public:
    // Closing each socket releases its port.
    ~PortBlocker() {
        for (int fd : fds_)
            close(fd);
    }
    // Binds a listening socket on the loopback port. It returns false, closing that socket, when
    // bind or listen fails, for example when the port is in use.
    bool Take(int port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
            close(fd);
            return false;
        }
        fds_.push_back(fd);
        return true;
    }
    // A run of n consecutive ports, all taken here; its first port.
    int TakeRun(int n) {
        // Picks a start in 20000 to 49999 and tries to take n ports in a row. On any failure it
        // closes every socket held and tries another start, up to 50 times, then returns -1.
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50; ++attempt) {
            int first = 20000 + static_cast<int>(random() % 30000);
            bool all = true;
            for (int p = first; p < first + n && all; ++p)
                all = Take(p);
            if (all)
                return first;
            for (int fd : fds_)
                close(fd);
            fds_.clear();
        }
        return -1;
    }

private:
    std::vector<int> fds_;
};

// Stops the file server after each test, so the next one starts without it.
struct FacadeTest : ::testing::Test {
    void TearDown() override { ShutdownFileServer(); }
};

// One dictionary record as the tests write it: a length byte, the name, then the value from
// MovieClient::U32. The name must be under 256 bytes to fit the length byte.
std::string Record(const std::string& name, uint32_t value) {
    return std::string(1, static_cast<char>(name.size())) + name + MovieClient::U32(value);
}

} // namespace

// With first and first+1 held, the scan lands on first+2. A second start returns the port already
// listening instead of taking another.
TEST_F(FacadeTest, StartTakesTheFirstFreePortOfTwoHundred) {
    PortBlocker blocker;
    int first = blocker.TakeRun(2);
    ASSERT_GT(first, 0);
    int port = StartFileServer(first);
    EXPECT_EQ(port, first + 2);
    EXPECT_EQ(StartFileServer(first), port); // already listening
    MovieClient movie;
    EXPECT_TRUE(movie.Connect(port));
}

// With first through first+199 all held, no port in the scanned range is free, and the result is
// -2.
TEST_F(FacadeTest, AllTwoHundredTakenGivesMinusTwo) {
    PortBlocker blocker;
    int first = blocker.TakeRun(200);
    ASSERT_GT(first, 0);
    EXPECT_EQ(StartFileServer(first), -2);
}

// Port 0 still starts a server and returns 0; BoundPort reports the port the system picked.
TEST_F(FacadeTest, FirstPortZeroSucceedsWithZero) {
    EXPECT_EQ(StartFileServer(0), 0);
    EXPECT_GT(GetFileServer()->BoundPort(), 0);
}

// Before any start there is no server: processing returns 0 and the setters do not create one,
// while the facade object itself exists.
TEST_F(FacadeTest, WithoutServerTheSettersDoNothing) {
    EXPECT_EQ(StartFileServerProcessing(), 0);
    SetFileServerLocalDir(L"/tmp/x/");
    SetFileServerResourceBase("http://x/");
    EXPECT_EQ(GetFileServer(), nullptr);
    EXPECT_NE(GetFileServerFacade(), nullptr);
}

// The file holds a.swf twice, an empty name, and a last record whose length byte 5 asks for five
// name bytes when only three remain. The lookups show that the first a.swf wins, the empty key is
// stored, b.swf before the cut is kept and the cut record is dropped. Unknown names give 0.
TEST_F(FacadeTest, DictionaryKeepsFirstValuesEmptyKeysAndStopsAtATruncatedRecord) {
    TempDir dir;
    std::string bytes =
        Record("a.swf", 1) + Record("", 2) + Record("a.swf", 3) + Record("b.swf", 4);
    bytes += std::string("\x05"
                         "c.s",
                         4); // runs past the end
    WriteWholeFile(dir.File("hashdict.txt"), bytes);
    EXPECT_FALSE(LoadResourceDictionary(dir.WideFile("missing.txt")));
    ASSERT_TRUE(LoadResourceDictionary(dir.WideFile("hashdict.txt")));
    struct {
        const char* key;
        uint32_t value;
    } cases[] = {{"a.swf", 1}, {"", 2}, {"b.swf", 4}, {"c.s", 0}, {"nothing", 0}};
    for (auto& c : cases)
        EXPECT_EQ(LookupDictionary(c.key), c.value) << c.key;
}

// Bytes i*13 vary the content, and crc is zlib's over all 3000 bytes. By default .swf gets the CRC
// and .png its size. A name with no extension, or an empty name, gives 0, and a passed buffer is
// summed instead of the file.
TEST_F(FacadeTest, ChecksumIsCrcForListedExtensionsAndSizeOtherwise) {
    TempDir dir;
    std::string bytes(3000, 'q');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13);
    uint32_t crc =
        static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), 3000));
    for (const char* name : {"f.swf", "f.png", "noext"})
        WriteWholeFile(dir.File(name), bytes);

    EXPECT_EQ(FileChecksum(dir.WideFile("f.swf"), nullptr, 0, false), crc);
    EXPECT_EQ(FileChecksum(dir.WideFile("f.png"), nullptr, 0, false), 3000u);
    EXPECT_EQ(FileChecksum(L"noext", nullptr, 0, false), 0u);
    EXPECT_EQ(FileChecksum(L"", nullptr, 0, false), 0u);
    EXPECT_EQ(FileChecksum(L"x.swf", bytes.data(), 3000, false), crc);
    EXPECT_EQ(FileChecksum(L"x.png", bytes.data(), 3000, false), 3000u);

    // A cache file: scrambled on disk, the same checksum as the published file.
    ASSERT_TRUE(fetch::WriteCacheFile(dir.WideFile("c.swf"), bytes.data(), bytes.size()));
    EXPECT_EQ(FileChecksum(dir.WideFile("c.swf"), nullptr, 0, true), crc);
    EXPECT_NE(FileChecksum(dir.WideFile("c.swf"), nullptr, 0, false), crc);
    ASSERT_TRUE(fetch::WriteCacheFile(dir.WideFile("tiny.swf"), "abc", 3));
    EXPECT_EQ(FileChecksum(dir.WideFile("tiny.swf"), nullptr, 0, true),
              FileChecksum(dir.WideFile("tiny.swf"), nullptr, 0, false));

    // With the list replaced by png alone, .swf now gets its size and .png its CRC.
    SetChecksumSuffixes(L"png");
    EXPECT_EQ(FileChecksum(dir.WideFile("f.swf"), nullptr, 0, false), 3000u);
    EXPECT_NE(FileChecksum(dir.WideFile("f.png"), nullptr, 0, false), 3000u);
}

// A second write replaces the content instead of appending; only a missing directory makes it
// fail.
TEST_F(FacadeTest, WriteWholeFileFailsOnlyWhenTheFileCannotBeOpened) {
    TempDir dir;
    EXPECT_TRUE(WriteWholeFile(dir.WideFile("w.bin"), "data", 4));
    EXPECT_EQ(ReadWholeFile(dir.File("w.bin")), "data");
    EXPECT_TRUE(WriteWholeFile(dir.WideFile("w.bin"), "x", 1)); // truncates
    EXPECT_EQ(ReadWholeFile(dir.File("w.bin")), "x");
    EXPECT_FALSE(WriteWholeFile(dir.WideFile("no/such/dir/w.bin"), "x", 1));
}
