// The resource server end to end: a scripted movie on loopback, a real HTTP
// server as the CDN, the real HTTP client and cache files on disk.

#include <gtest/gtest.h>

#include <atomic>
#include <zlib.h>

#include "fetch/cache_file.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "fileserver/session_client.h"
#include "fileserver/session_server.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/movie_client.h"
#include "zolib/log.h"
#include "zolib/text_convert.h"
#include "zolib/tick.h"

using namespace fileserver;
using namespace testing_support;

namespace {

uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string DictRecord(const std::string& name, uint32_t value) {
    return std::string(1, static_cast<char>(name.size())) + name + MovieClient::U32(value);
}

void LoadDictionary(const std::string& records) {
    ParseResourceDictionary(reinterpret_cast<const uint8_t*>(records.data()), records.size());
}

std::string Content(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + i * 31);
    return s;
}

// The process clock, shifted by what the test adds.
std::atomic<uint32_t> g_shift{0};
uint32_t ShiftedTick() {
    return zolib::MonotonicTick32() + g_shift.load();
}
// A clock that moves on by a millisecond at every reading, so anything read
// later in a pass is later than what the pass began with.
uint32_t SteppingTick() {
    return zolib::MonotonicTick32() + g_shift.fetch_add(1);
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        cacheDir_ = dir_.path() + "/cache/";
        http_.Get(R"(/res/(.*))", [this](const HttpRequest& req, HttpResponse& res) {
            std::string path = req.matches[1];
            if (path.rfind("held", 0) == 0)
                held_.Wait();
            auto it = cdn_.find(path);
            if (it == cdn_.end()) {
                res.status = 404;
                res.SetContent("not here", "text/plain");
                return;
            }
            res.SetContent(it->second, "application/octet-stream");
        });
        http_.Start();
        client_ = fetch::GetClient();
        ASSERT_NE(client_, nullptr);
        ASSERT_TRUE(client_->Start());

        server_.SetBindAddress(L"127.0.0.1");
        server_.SetPort(0);
        server_.SetLocalDir(zolib::string::PathToWide(cacheDir_));
        server_.SetRemoteBase(http_.Url("/res/"));
        ASSERT_EQ(server_.Start(), 1);
        ASSERT_EQ(server_.StartProcessing(), 1);
        ASSERT_TRUE(movie_.Connect(server_.BoundPort()));
        ASSERT_TRUE(movie_.Greet());
    }
    void TearDown() override {
        held_.Open();
        movie_.Disconnect();
        server_.Stop();
        fetch::Shutdown();
        http_.Stop();
        ClearResourceDictionary();
    }

    // Publishes a file on the CDN and lists it in the dictionary.
    void Publish(const std::string& path, const std::string& bytes) {
        cdn_[path] = bytes;
        LoadDictionary(DictRecord(path, Crc(bytes)));
    }
    void PutInCache(const std::string& path, const std::string& bytes) {
        std::wstring target = zolib::string::PathToWide(cacheDir_ + path);
        ASSERT_TRUE(fetch::WriteCacheFile(target, bytes.data(), bytes.size()));
    }
    FileReply Request(const std::string& path, uint32_t a = 11, const std::string& echo = "e") {
        EXPECT_TRUE(movie_.SendRaw(MovieClient::FileRequestFrame(a, a + 1, a + 2, echo, path)));
        FileReply reply;
        EXPECT_TRUE(movie_.ReadReply(&reply)) << path;
        return reply;
    }

    TempDir dir_;
    std::string cacheDir_;
    TestHttpServer http_;
    std::map<std::string, std::string> cdn_;
    Gate held_;
    fetch::CCurlHttpClient* client_ = nullptr;
    CSessionServer server_;
    MovieClient movie_;
};

} // namespace

TEST_F(SessionTest, CacheHitIsServedUnscrambledWithTheEchoValues) {
    std::string bytes = Content(3000, 'a');
    Publish("a/b.swf", bytes);
    cdn_.clear(); // the CDN must not be asked
    PutInCache("a/b.swf", bytes);
    EXPECT_NE(ReadWholeFile(cacheDir_ + "a/b.swf"), bytes); // stored scrambled

    FileReply reply = Request("a/b.swf", 40, "echo text");
    EXPECT_EQ(reply.echoA, 40u);
    EXPECT_EQ(reply.echoB, 41u);
    EXPECT_EQ(reply.echoC, 42u);
    EXPECT_EQ(reply.echoText, "echo text");
    EXPECT_EQ(reply.failed, 0);
    EXPECT_EQ(reply.size, 3000u);
    EXPECT_EQ(reply.content, bytes);
    EXPECT_EQ(http_.Requests().size(), 0u);
}

TEST_F(SessionTest, MissDownloadsRepliesAndCachesForTheNextRequest) {
    std::string bytes = Content(700, 'm');
    Publish("dir/m.swf", bytes);
    FileReply first = Request("dir/m.swf");
    EXPECT_EQ(first.failed, 0);
    EXPECT_EQ(first.content, bytes);
    ASSERT_TRUE(WaitFor([&] { return PathExists(cacheDir_ + "dir/m.swf"); }));
    FileReply second = Request("dir/m.swf");
    EXPECT_EQ(second.content, bytes);
    EXPECT_EQ(http_.CountPath("/res/dir/m.swf"), 1);
}

TEST_F(SessionTest, StaleCacheFileIsDownloadedAgainAndOverwritten) {
    std::string fresh = Content(500, 'n');
    PutInCache("s.swf", Content(500, 'o'));
    Publish("s.swf", fresh);
    EXPECT_EQ(Request("s.swf").content, fresh);
    ASSERT_TRUE(WaitFor([&] {
        std::string onDisk = ReadWholeFile(cacheDir_ + "s.swf");
        fetch::ScrambleCacheHead(onDisk.data(), onDisk.size());
        return onDisk == fresh;
    }));
    // The stale file the server looked at before is not the one served now.
    EXPECT_EQ(Request("s.swf").content, fresh);
    EXPECT_EQ(http_.CountPath("/res/s.swf"), 1);
}

TEST_F(SessionTest, UnlistedPathIsServedFromCacheOnlyWhenItsChecksumIsZero) {
    // A .png is checked by size: a listed size of 0 never matches a real file.
    cdn_["u.png"] = "png bytes";
    PutInCache("u.png", "png bytes");
    EXPECT_EQ(Request("u.png").content, "png bytes");
    EXPECT_EQ(http_.CountPath("/res/u.png"), 1);
}

TEST_F(SessionTest, FailedDownloadRepliesWithErrorBodySizeAndAddress) {
    FileReply reply = Request("gone.swf", 5, "x");
    EXPECT_EQ(reply.failed, 1);
    EXPECT_EQ(reply.size, 8u); // "not here"
    EXPECT_EQ(reply.address, http_.Url("/res/gone.swf"));
    EXPECT_EQ(reply.echoA, 5u);
    EXPECT_TRUE(reply.content.empty());
    EXPECT_FALSE(PathExists(cacheDir_ + "gone.swf"));
}

TEST_F(SessionTest, TwoMissesAreAnsweredInEitherOrderWithTheirOwnEchoes) {
    Publish("held.swf", "slow one");
    Publish("quick.swf", "quick one");
    ASSERT_TRUE(movie_.SendRaw(MovieClient::FileRequestFrame(1, 1, 1, "slow", "held.swf") +
                               MovieClient::FileRequestFrame(2, 2, 2, "quick", "quick.swf")));
    FileReply first, second;
    ASSERT_TRUE(movie_.ReadReply(&first));
    EXPECT_EQ(first.echoText, "quick");
    EXPECT_EQ(first.echoA, 2u);
    EXPECT_EQ(first.content, "quick one");
    held_.Open();
    ASSERT_TRUE(movie_.ReadReply(&second));
    EXPECT_EQ(second.echoText, "slow");
    EXPECT_EQ(second.echoA, 1u);
    EXPECT_EQ(second.content, "slow one");
}

TEST_F(SessionTest, PathsOutsideTheCacheAreRefusedWithoutDiskOrNetwork) {
    // A file next to the cache directory that an escape would reach.
    WriteWholeFile(dir_.File("x.swf"), "outside");
    const char* paths[] = {"a/../../x.swf", "../x.swf", "..",       "a\\..\\..\\x.swf",
                           "/etc/passwd",   "\\x.swf",  "c:/x.swf", "a/.."};
    uint32_t n = 0;
    for (const char* path : paths) {
        FileReply reply = Request(path, ++n);
        EXPECT_EQ(reply.failed, 1) << path;
        EXPECT_EQ(reply.size, 0u) << path;
        EXPECT_EQ(reply.address, path);
        EXPECT_EQ(reply.echoA, n);
    }
    EXPECT_EQ(http_.Requests().size(), 0u);
    EXPECT_FALSE(PathExists(cacheDir_));
}

TEST_F(SessionTest, BackslashesSeparateComponentsOnDiskButNotForTheDictionary) {
    Publish("p\\q.swf", "back");
    EXPECT_EQ(Request("p\\q.swf").content, "back");
    ASSERT_TRUE(WaitFor([&] { return PathExists(cacheDir_ + "p/q.swf"); }));
    EXPECT_EQ(Request("p\\q.swf").content, "back"); // now a hit under the same key
    EXPECT_EQ(http_.Requests().size(), 1u);
}

TEST_F(SessionTest, SetAddressesInsideTheCacheMovesTheSession) {
    LogCapture log;
    std::string sub = cacheDir_ + "sub";
    LoadDictionary(DictRecord("w.swf", Crc("from alt")));
    cdn_["alt/w.swf"] = "from alt";
    ASSERT_TRUE(movie_.SendRaw(MovieClient::SetAddressesFrame(sub, http_.Url("/res/alt"))));
    FileReply reply = Request("w.swf");
    EXPECT_EQ(reply.content, "from alt");
    EXPECT_TRUE(log.Contains("本地地址设置为" + sub));
    ASSERT_TRUE(WaitFor([&] { return PathExists(sub + "/w.swf"); }));
}

TEST_F(SessionTest, SetAddressesOutsideOrOverLongChangesNothing) {
    LogCapture log;
    Publish("k.swf", "kept");
    std::string longDir = cacheDir_ + std::string(200, 'd');
    const std::string refused[] = {dir_.path() + "/elsewhere", cacheDir_ + "../cache2", longDir,
                                   // shares the cache directory's name as a prefix only
                                   cacheDir_.substr(0, cacheDir_.size() - 1) + "-evil/"};
    for (const auto& dir : refused)
        ASSERT_TRUE(movie_.SendRaw(MovieClient::SetAddressesFrame(dir, "http://127.0.0.1:1/")));
    FileReply reply = Request("k.swf");
    EXPECT_EQ(reply.content, "kept"); // still the old resource base
    ASSERT_TRUE(WaitFor([&] { return PathExists(cacheDir_ + "k.swf"); }));
    int errors = 0;
    for (auto& line : log.Lines())
        errors += line.text == "地址设置error";
    EXPECT_EQ(errors, 4);
}

TEST_F(SessionTest, LargeReplyGoesOutOverSeveralPassesInOrder) {
    // Larger than what the socket buffers of both ends hold together.
    std::string big = Content(8 * 1024 * 1024, 'L');
    Publish("big.dat", big);
    Publish("small.dat", "small");
    PutInCache("big.dat", big);
    PutInCache("small.dat", "small");
    // Ask for both before reading anything: the big reply fills every buffer.
    ASSERT_TRUE(movie_.SendRaw(MovieClient::FileRequestFrame(1, 0, 0, "big", "big.dat") +
                               MovieClient::FileRequestFrame(2, 0, 0, "small", "small.dat")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FileReply first, second;
    ASSERT_TRUE(movie_.ReadReply(&first));
    ASSERT_TRUE(movie_.ReadReply(&second));
    EXPECT_EQ(first.echoText, "big");
    EXPECT_TRUE(first.content == big);
    EXPECT_EQ(second.echoText, "small");
    EXPECT_EQ(second.content, "small");
}

TEST_F(SessionTest, ClosedSessionStaysFiveMinutesAndLateDownloadsAreOnlyCached) {
    int before = CSessionClient::LiveSessions();
    Publish("held-late.swf", "late bytes");
    ASSERT_TRUE(movie_.SendRaw(MovieClient::FileRequestFrame(1, 2, 3, "", "held-late.swf")));
    ASSERT_TRUE(WaitFor([&] { return http_.CountPath("/res/held-late.swf") == 1; }));
    movie_.Disconnect();

    zolib::SetTick32Source(&ShiftedTick);
    held_.Open(); // the download ends after the movie left
    ASSERT_TRUE(WaitFor([&] { return PathExists(cacheDir_ + "held-late.swf"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CSessionClient::LiveSessions(), before); // still kept
    // Margins of tens of seconds: a loaded machine may take a while between steps.
    g_shift = 250000;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CSessionClient::LiveSessions(), before);
    g_shift = 350000;
    // Any traffic lets the server see the time has come (on the real clock
    // its wait ends then by itself).
    MovieClient poke;
    ASSERT_TRUE(poke.Connect(server_.BoundPort()));
    EXPECT_TRUE(WaitFor([&] { return CSessionClient::LiveSessions() == before; }));
    zolib::SetTick32Source(nullptr);
    g_shift = 0;
}

TEST_F(SessionTest, SessionClosedDuringAPassIsKeptItsFiveMinutes) {
    int before = CSessionClient::LiveSessions();
    zolib::SetTick32Source(&SteppingTick);
    for (int i = 0; i < 20; ++i) {
        MovieClient movie;
        ASSERT_TRUE(movie.Connect(server_.BoundPort()));
        ASSERT_TRUE(movie.Greet());
    } // each closes at once
    // Nothing is deleted: every session has been closed for no time at all.
    EXPECT_FALSE(WaitFor([&] { return CSessionClient::LiveSessions() < before + 20; }, 1000));
    zolib::SetTick32Source(nullptr);
    g_shift = 0;
}
