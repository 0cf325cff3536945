// The framing connection over real loopback sockets, with a connection
// class that records what reaches its hooks.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "fileserver/custom_qk_server_client_socket.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/movie_client.h"
#include "zolib/inet/custom_server_socket.h"

using namespace fileserver;
using namespace testing_support;
using zolib::inet::socket::CCustomServerClientSocket;
using zolib::inet::socket::CCustomServerSocket;

namespace {

// One hook call copied out of the socket, with the socket's pass count at that moment, so tests
// can tell which events shared a pass.
struct Event {
    std::string what; // "hello" or "packet <type>"
    std::string body;
    int pass;
};

// Global because the server creates the sockets and the test holds no handle to them; g_lock
// guards g_events against the server's threads.
std::mutex g_lock;
std::vector<Event> g_events;

class RecordingSocket : public CCustomQkServerClientSocket {
public:
    using CCustomQkServerClientSocket::CCustomQkServerClientSocket;
    // Copies what is left from reader->cur; the tests expect exactly the payload given to
    // MovieClient::Frame.
    void OnPacket(uint8_t type, PacketReader* reader) override {
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.push_back({"packet " + std::to_string(type),
                            std::string(reinterpret_cast<const char*>(reader->cur), reader->Left()),
                            passes_});
    }
    // Accepts only the four bytes FLH1 as the greeting; any other start makes the connection
    // close.
    bool CheckHello(const uint8_t* first) override { return std::memcmp(first, "FLH1", 4) == 0; }
    void OnHello() override {
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.push_back({"hello", "", passes_});
    }
    // Counts passes; events from one read share a count.
    void OnPass() override { ++passes_; }

private:
    int passes_ = 0;
};

class RecordingServer : public CCustomServerSocket {
public:
    // The threads call this object's hooks: they stop before any part of it goes.
    ~RecordingServer() override { Stop(); }
    CCustomServerClientSocket* CreateClient(int fd, const sockaddr_in& peer) override {
        return new RecordingSocket(fd, peer);
    }
};

class FramingTest : public ::testing::Test {
protected:
    // Events are cleared because g_events outlives each test. Port 0 lets the system choose, and
    // the movie connects to BoundPort once processing runs.
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_events.clear();
        }
        server_.SetBindAddress(L"127.0.0.1");
        server_.SetPort(0);
        ASSERT_EQ(server_.Start(), 1);
        ASSERT_EQ(server_.StartProcessing(), 1);
        ASSERT_TRUE(movie_.Connect(server_.BoundPort()));
    }

    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_events;
    }
    bool WaitEvents(size_t n) {
        return WaitFor([&] { return Events().size() >= n; });
    }

    LogCapture log_;
    RecordingServer server_;
    MovieClient movie_;
};

} // namespace

// The 23-byte request, zero byte included, arrives in two writes 50 ms apart, yet it is answered
// once. The reply is 111 bytes: the bytes 108 and 0, the 108-byte policy text, and a trailing
// zero. The connection stays open for a hello.
TEST_F(FramingTest, PolicyRequestGetsThe111BytePolicyEvenInPieces) {
    const std::string request("<policy-file-request/>", 23); // with its zero byte
    ASSERT_TRUE(movie_.SendRaw(request.substr(0, 9)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(movie_.SendRaw(request.substr(9)));
    std::string reply = movie_.Read(111);
    ASSERT_EQ(reply.size(), 111u);
    EXPECT_EQ(reply[0], 108);
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(reply.substr(2, 108), kPolicyReply);
    EXPECT_EQ(reply[110], '\0');
    EXPECT_TRUE(log_.Contains("Send policy datasize= 23", 2));
    // A short read returns nothing, so no second reply was sent.
    EXPECT_EQ(movie_.Read(1, 200), "");  // nothing more
    ASSERT_TRUE(movie_.SendRaw("FLH1")); // and the movie may still greet
    ASSERT_TRUE(WaitEvents(1));
}

// 23 bytes are no policy request unless they are its bytes: here a hello
// and a frame of 15 bytes.
TEST_F(FramingTest, HelloAndASmallFrameOf23BytesAreNoPolicyRequest) {
    // Four hello bytes plus this frame total 23, the policy request's length, so length alone must
    // not trigger the reply.
    std::string bytes = "FLH1" + MovieClient::Frame(7, std::string(10, 'f'));
    ASSERT_EQ(bytes.size(), 23u);
    ASSERT_TRUE(movie_.SendRaw(bytes));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(Events()[1].body, std::string(10, 'f'));
    EXPECT_FALSE(log_.Contains("Send policy datasize= 23"));
}

// The first four bytes fail CheckHello, so the socket closes with no OnHello and no packet, and
// the log notes the failed check.
TEST_F(FramingTest, WrongHelloClosesWithoutAnAnswer) {
    ASSERT_TRUE(movie_.SendRaw("NOPE and more"));
    EXPECT_TRUE(movie_.WaitClosed());
    EXPECT_TRUE(log_.Contains("check 失败，关闭", 2));
    EXPECT_TRUE(Events().empty());
}

// A hello and two frames sent in one write are all dispatched in the same pass, as their equal
// pass counts show.
TEST_F(FramingTest, HelloAndFramesInOneReadAreHandledInThatPass) {
    ASSERT_TRUE(
        movie_.SendRaw("FLH1" + MovieClient::Frame(7, "first") + MovieClient::Frame(9, "second")));
    ASSERT_TRUE(WaitEvents(3));
    auto events = Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, "hello");
    EXPECT_EQ(events[1].what, "packet 7");
    EXPECT_EQ(events[1].body, "first");
    EXPECT_EQ(events[2].what, "packet 9");
    EXPECT_EQ(events[2].body, "second");
    EXPECT_EQ(events[1].pass, events[0].pass);
    EXPECT_EQ(events[2].pass, events[0].pass);
}

// The first 2000 bytes arrive while the rest is held back for 100 ms. No packet may come from the
// partial frame, and once the rest arrives exactly one packet carries all 5000 bytes.
TEST_F(FramingTest, SplitFrameIsDispatchedOnceWhenComplete) {
    ASSERT_TRUE(movie_.SendRaw("FLH1"));
    ASSERT_TRUE(WaitEvents(1));
    std::string frame = MovieClient::Frame(3, std::string(5000, 'z'));
    ASSERT_TRUE(movie_.SendRaw(frame.substr(0, 2000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // several passes see half a frame
    EXPECT_EQ(Events().size(), 1u);
    ASSERT_TRUE(movie_.SendRaw(frame.substr(2000)));
    ASSERT_TRUE(WaitEvents(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].body, std::string(5000, 'z'));
}

// Ten bytes before the frame are dropped, the frame after them still dispatches, and the log gives
// the skipped count.
TEST_F(FramingTest, GarbageBeforeAFrameIsSkippedAndReported) {
    ASSERT_TRUE(movie_.SendRaw("FLH1" + std::string(10, '\x42') + MovieClient::Frame(4, "after")));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(Events()[1].body, "after");
    EXPECT_TRUE(log_.Contains(
        "Swf Client recv invalid server data, proto header refound after 10 bytes", 3));
}

TEST_F(FramingTest, GarbageWithoutMagicKeepsAPossibleMagicStart) {
    std::string frame = MovieClient::Frame(5, "late");
    // The magic's first three bytes end the garbage; the rest follows later.
    ASSERT_TRUE(movie_.SendRaw("FLH1" + std::string(20, '\x42') + frame.substr(0, 3)));
    ASSERT_TRUE(log_.WaitFor("proto header can not be found"));
    ASSERT_TRUE(movie_.SendRaw(frame.substr(3)));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(Events()[1].body, "late");
}

TEST_F(FramingTest, ZeroLengthFrameIsReportedAndReachesNoHandler) {
    // A hand-built header with length 0 is followed by a normal frame. The empty one is logged and
    // skipped, and packet 6 still arrives as the second event.
    ASSERT_TRUE(movie_.SendRaw("FLH1" + std::string("\xFF\xCC\xEE\xCC", 4) + MovieClient::U32(0) +
                               MovieClient::Frame(6, "next")));
    ASSERT_TRUE(WaitEvents(2));
    auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].what, "packet 6");
    EXPECT_TRUE(log_.Contains("Swf Client recv invalid server packet, packet size to few(0)", 3));
}

// A length of 1 MiB + 1 is over the limit, so the connection closes before the body arrives,
// leaving only the hello event.
TEST_F(FramingTest, LengthAboveOneMebibyteCloses) {
    ASSERT_TRUE(movie_.SendRaw("FLH1" + std::string("\xFF\xCC\xEE\xCC", 4) +
                               MovieClient::U32(1024 * 1024 + 1) + "x"));
    EXPECT_TRUE(movie_.WaitClosed());
    EXPECT_TRUE(log_.Contains("packet size too large", 3));
    EXPECT_EQ(Events().size(), 1u); // the hello only
}

TEST_F(FramingTest, FrameOfExactlyOneMebibyteIsAccepted) {
    // A payload of 1 MiB - 1 plus its type byte is exactly 1 MiB, and it is still dispatched.
    ASSERT_TRUE(movie_.SendRaw("FLH1" + MovieClient::Frame(8, std::string(1024 * 1024 - 1, 'm'))));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(Events()[1].body.size(), 1024u * 1024 - 1);
}
