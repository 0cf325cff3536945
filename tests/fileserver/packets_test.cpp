// Packet records, their pool and the reader of received frames.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "fileserver/packet_reader.h"
#include "fileserver/send_packet_pool.h"

using namespace fileserver;

namespace {
// The reader keeps only pointers into bytes, so the string must stay alive and unchanged while the
// reader is used. The first two pointers both start at the first byte, and the third points one
// past the last.
PacketReader Reader(const std::string& bytes) {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    return PacketReader{p, p, p + bytes.size()};
}
} // namespace

TEST(PacketReader, ReadU32TakesWhatIsLeft) {
    std::string bytes = "\x01\x02\x03\x04\x05\x06";
    PacketReader r = Reader(bytes);
    // The first four bytes are read little-endian: 01 02 03 04 gives 0x04030201.
    EXPECT_EQ(r.ReadU32(), 0x04030201u);
    // With fewer than four bytes left, ReadU32 still consumes them and fills only the low bytes:
    // 05 06 gives 0x0605, and cur lands exactly on end.
    EXPECT_EQ(r.ReadU32(), 0x0605u); // two bytes left: the low half
    EXPECT_EQ(r.cur, r.end);
    // At the end of input a read yields zero and leaves cur at end.
    EXPECT_EQ(r.ReadU32(), 0u);
}

TEST(PacketReader, ReadStringCutsToTheBufferAndContinuesAfterTheRecord) {
    // The record is a two-byte little-endian length (0x012C, which is 300), then 300 characters
    // and a terminating zero.
    std::string record = std::string("\x2C\x01", 2) + std::string(300, 's') + '\0';
    std::string bytes = record + "\x07\x00\x00\x00";
    PacketReader r = Reader(bytes);
    char buffer[128];
    // ReadString returns the declared length of 300, but it copies only 127 characters plus a
    // terminator into the 128-byte buffer.
    EXPECT_EQ(r.ReadString(buffer, sizeof buffer), 300);
    EXPECT_EQ(std::string(buffer), std::string(127, 's'));
    // Reading 7 here shows the cursor skipped the whole 300-byte record and its zero, not just the
    // part that was copied.
    EXPECT_EQ(r.ReadU32(), 7u);

    // The cases are: empty input, a normal record, a length of 5 with only two bytes left, and a
    // zero length followed by one stray byte. Each case checks the returned length, the copied
    // text and that cur never passes end.
    struct Case {
        std::string bytes;
        int declared;
        std::string text;
    } cases[] = {
        {"", 0, ""},
        {std::string("\x03\x00"
                     "abc\0",
                     6),
         3, "abc"},
        {std::string("\x05\x00"
                     "ab",
                     4),
         5, "ab"}, // declared longer than what is left
        {std::string("\x00\x00\x00", 3), 0, ""},
    };
    for (auto& c : cases) {
        PacketReader cr = Reader(c.bytes);
        // The "junk" prefill shows that ReadString writes a terminator even when it copies
        // nothing.
        char out[16] = "junk";
        EXPECT_EQ(cr.ReadString(out, sizeof out), c.declared);
        EXPECT_EQ(std::string(out), c.text);
        EXPECT_LE(cr.cur, cr.end);
    }
}

TEST(SendPacketPool, BuffersGrowIn256ByteSteps) {
    CSendPacketPool pool;
    CDataPacket* p = pool.AllocPacket();
    EXPECT_EQ(p->pool, &pool);
    pool.WriteU8(p, 1);
    // The first write allocates a whole 256-byte step, even for one byte.
    EXPECT_EQ(p->Capacity(), 256); // room for 0 + 1 bytes
    pool.WriteBytes(p, std::string(255, 'x').data(), 255);
    // 1 + 255 = 256 bytes fills the first step exactly, so no growth happens yet.
    EXPECT_EQ(p->Capacity(), 256);
    pool.WriteU8(p, 2);
    // The 257th byte moves capacity to the next step, 512.
    EXPECT_EQ(p->Capacity(), 512);
    EXPECT_EQ(p->Size(), 257);
    pool.WriteString(p, "hey");
    // WriteString lays out a two-byte length (3, 0), the text, and a trailing zero: 6 bytes
    // starting at offset 257.
    EXPECT_EQ(std::string(p->begin + 257, 6), std::string("\x03\x00hey\0", 6));
    pool.QueuePacket(p);
}

TEST(SendPacketPool, EmptyPacketsGoBackAndRecordsComeInBlocksOf64) {
    CSendPacketPool pool;
    CDataPacket* p = pool.AllocPacket();
    // AllocPacket takes one record out of a fresh block of 64, so 63 stay free.
    EXPECT_EQ(pool.freeList.count, 63);
    pool.QueuePacket(p);
    // A packet with no bytes is not queued; its record goes straight back to the free list.
    EXPECT_EQ(pool.freeList.count, 64);
    EXPECT_FALSE(pool.HasQueued());
}

// Once the whole queue has gone out, idle buffers above 4 MiB are given
// back; below that they stay for reuse.
TEST(SendPacketPool, DrainedQueueKeepsIdleBuffersOnlyUpToFourMebibytes) {
    CSendPacketPool pool;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    zolib::inet::socket::CCustomSocket sender;
    // The sender is non-blocking, so SendQueued writes only what the socket accepts and returns.
    sender.SetBlocking(false);
    sender.AttachSocket(sv[0]);
    std::vector<char> drain(1 << 20);
    auto sendAll = [&](int packets, int bytes) {
        std::string payload(static_cast<size_t>(bytes), 'p');
        for (int i = 0; i < packets; ++i) {
            CDataPacket* p = pool.AllocPacket();
            pool.WriteBytes(p, payload.data(), bytes);
            pool.QueuePacket(p);
        }
        EXPECT_EQ(pool.QueuedBytes(), static_cast<uint64_t>(packets) * bytes);
        // Each pass sends what fits, then empties the other end so the next pass has room. The
        // loop ends only when the queue is empty.
        while (pool.HasQueued()) {
            pool.SendQueued(sender);
            while (recv(sv[1], drain.data(), drain.size(), MSG_DONTWAIT) > 0) {
            }
        }
        EXPECT_EQ(pool.QueuedBytes(), 0u);
    };
    // Two 1 MiB packets leave 2 MiB of idle buffers, which is under the 4 MiB limit.
    sendAll(2, 1024 * 1024); // 2 MiB idle: kept
    EXPECT_GT(pool.FreeBufferBytes(), 2u * 1024 * 1024);
    // Five 1 MiB packets exceed the limit, so every idle buffer is released once the queue drains.
    sendAll(5, 1024 * 1024); // more than 4 MiB: given back
    EXPECT_EQ(pool.FreeBufferBytes(), 0u);
    EXPECT_GE(pool.freeList.count, 5); // the records stay for reuse
    close(sv[1]);
}
