// The resource server against a hostile local process, a broken CDN and a
// damaged cache: real loopback sockets, a real HTTP server as the CDN, the
// real HTTP client and cache files on disk. Every case must end in sound
// behaviour with nothing lost and nothing left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include "fetch/cache_file.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "fileserver/session_client.h"
#include "fileserver/session_server.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/movie_client.h"
#include "zolib/text_convert.h"
#include "zolib/tick.h"

using namespace fileserver;
using namespace testing_support;

namespace {

uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Content(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + i * 31 + (i >> 8));
    return s;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

// Every file below a directory, as paths relative to it.
std::vector<std::string> FilesBelow(const std::string& root) {
    std::string listing;
    std::vector<std::string> files;
    FILE* pipe = popen(("cd '" + root + "' 2>/dev/null && find . -type f -o -type l").c_str(), "r");
    char line[4096];
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::string name = line;
        name.pop_back();
        files.push_back(name.substr(2));
    }
    if (pipe)
        pclose(pipe);
    return files;
}

std::atomic<uint32_t> g_shift{0};
uint32_t ShiftedTick() {
    return zolib::MonotonicTick32() + g_shift.load();
}

class ServerFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A cache below a directory with a dot in its name, as ~/.cache is.
        cacheDir_ = dir_.path() + "/.cache/op/";
        http_.Get(R"(/res/(.*))", [this](const HttpRequest& req, HttpResponse& res) {
            Answer(req.matches[1].str(), res);
        });
        http_.Start();
    }
    void TearDown() override {
        for (Gate& gate : gates_)
            gate.Open();
        movie_.Disconnect();
        server_.Stop();
        fetch::Shutdown();
        http_.Stop();
        ClearResourceDictionary();
        zolib::SetTick32Source(nullptr);
        g_shift = 0;
    }

    // The CDN: published files, and the ways a CDN breaks.
    void Answer(const std::string& path, HttpResponse& res) {
        if (path.rfind("hold/", 0) == 0) {
            gates_[0].Wait();
        } else if (path.rfind("500/", 0) == 0) {
            res.status = 500;
            res.SetContent("server error", "text/plain");
            return;
        } else if (path.rfind("reset/", 0) == 0) {
            res.Reset();
            return;
        } else if (path.rfind("short/", 0) == 0) {
            res.SetRaw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly part of it");
            return;
        } else if (path.rfind("chunk/", 0) == 0) {
            res.SetChunked("application/octet-stream",
                           [](ChunkSink& sink) { return sink.Write("a first chunk") && false; });
            return;
        } else if (path.rfind("redirect/", 0) == 0) {
            res.SetRedirect("file:///etc/hostname");
            return;
        }
        std::lock_guard<std::mutex> guard(cdnLock_);
        auto it = cdn_.find(path);
        if (it == cdn_.end()) {
            res.status = 404;
            res.SetContent("not here", "text/plain");
            return;
        }
        res.SetContent(it->second, "application/octet-stream");
    }

    void StartServer() {
        ASSERT_NE(fetch::GetClient(), nullptr);
        ASSERT_TRUE(fetch::GetClient()->Start());
        server_.SetBindAddress(L"127.0.0.1");
        server_.SetPort(0);
        server_.SetLocalDir(zolib::string::PathToWide(cacheDir_));
        server_.SetRemoteBase(http_.Url("/res/"));
        ASSERT_EQ(server_.Start(), 1);
        ASSERT_EQ(server_.StartProcessing(), 1);
        ASSERT_TRUE(movie_.Connect(server_.BoundPort()));
        ASSERT_TRUE(movie_.Greet());
    }

    void OnCdn(const std::string& path, const std::string& bytes) {
        std::lock_guard<std::mutex> guard(cdnLock_);
        cdn_[path] = bytes;
    }
    void List(const std::string& path, uint32_t value) {
        std::string record = EncodeDictionaryRecord(path, value);
        ParseResourceDictionary(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    }
    // Publishes a file on the CDN and lists its checksum in the dictionary.
    void Publish(const std::string& path, const std::string& bytes) {
        OnCdn(path, bytes);
        List(path, ContentChecksum(path, bytes.data(), bytes.size()));
    }
    void PutInCache(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(fetch::WriteCacheFile(zolib::string::PathToWide(cacheDir_ + path), bytes.data(),
                                          bytes.size()));
    }
    FileReply Request(MovieClient& movie, const std::string& path, uint32_t a = 7) {
        EXPECT_TRUE(movie.SendRaw(MovieClient::FileRequestFrame(a, 0, 0, "e", path)));
        FileReply reply;
        EXPECT_TRUE(movie.ReadReply(&reply)) << path;
        return reply;
    }
    FileReply Request(const std::string& path, uint32_t a = 7) { return Request(movie_, path, a); }
    // What the cache holds once the cache writer has had its turn.
    std::vector<std::string> CacheFilesSettled() {
        fetch::Shutdown(); // joins the writer after whatever it was given
        return FilesBelow(cacheDir_);
    }

    TempDir dir_;
    std::string cacheDir_;
    TestHttpServer http_;
    std::mutex cdnLock_;
    std::map<std::string, std::string> cdn_;
    Gate gates_[1];
    CSessionServer server_;
    MovieClient movie_;
};

} // namespace

// Refused, 404, 500, reset, short and broken-chunk answers, a redirect to a
// local file and a resource base on the local disk: each request fails
// cleanly, and nothing is cached or left behind.
TEST_F(ServerFaultTest, FailingCdnAnswersFailCleanlyAndCacheNothing) {
    StartServer();
    const char* paths[] = {"gone.swf",    "500/a.swf",   "reset/a.swf",
                           "short/a.swf", "chunk/a.swf", "redirect/a.swf"};
    uint32_t n = 0;
    for (const char* path : paths) {
        List(path, 1234);
        FileReply reply = Request(path, ++n);
        EXPECT_EQ(reply.failed, 1) << path;
        EXPECT_EQ(reply.echoA, n) << path;
        EXPECT_EQ(reply.address, http_.Url("/res/") + path);
    }
    // A peer may point the resource base anywhere, but only at the web.
    ASSERT_TRUE(movie_.SendRaw(MovieClient::SetAddressesFrame(cacheDir_, "file:///etc/")));
    List("hostname", 1234);
    FileReply local = Request("hostname", 99);
    EXPECT_EQ(local.failed, 1);
    EXPECT_EQ(local.address, "file:///etc/hostname");

    // A port nobody listens on.
    int closedPort;
    {
        TestHttpServer unused;
        closedPort = unused.port();
    }
    ASSERT_TRUE(movie_.SendRaw(MovieClient::SetAddressesFrame(
        cacheDir_, "http://127.0.0.1:" + std::to_string(closedPort))));
    EXPECT_EQ(Request("refused.swf").failed, 1);
    EXPECT_TRUE(CacheFilesSettled().empty());
}

// The reply carries what the CDN sent, but the cache takes a body only when
// its checksum is the dictionary's; once the CDN is right, so is the cache.
TEST_F(ServerFaultTest, WrongBodyIsRepliedButNotCachedUntilTheCdnIsRight) {
    StartServer();
    struct Case {
        std::string path, right, wrong;
        bool cachedWhenRight;
    } cases[] = {
        {"x.swf", Content(900, 'x'), Content(900, 'y'), true},
        {"y.png", Content(700, 'p'), Content(650, 'p'), true},  // by size
        {"noext", Content(300, 'n'), Content(310, 'm'), false}, // value 0: never cached
    };
    for (auto& c : cases) {
        List(c.path, ContentChecksum(c.path, c.right.data(), c.right.size()));
        OnCdn(c.path, c.wrong);
        EXPECT_EQ(Request(c.path).content, c.wrong) << c.path;
    }
    fetch::Shutdown();
    EXPECT_TRUE(FilesBelow(cacheDir_).empty());

    ASSERT_TRUE(fetch::GetClient()->Start());
    for (auto& c : cases) {
        OnCdn(c.path, c.right);
        EXPECT_EQ(Request(c.path).content, c.right) << c.path;
    }
    for (auto& c : cases) {
        if (!c.cachedWhenRight)
            continue;
        ASSERT_TRUE(WaitFor([&] { return PathExists(cacheDir_ + c.path); })) << c.path;
        EXPECT_EQ(Request(c.path).content, c.right) << c.path; // a hit now
        EXPECT_EQ(http_.CountPath("/res/" + c.path), 2) << c.path;
    }
    EXPECT_EQ(Request("noext").content, cases[2].right);
    EXPECT_EQ(http_.CountPath("/res/noext"), 3);
    EXPECT_EQ(CacheFilesSettled(), (std::vector<std::string>{"x.swf", "y.png"}));
}

// Cached files that are damaged, or that nothing can prove right, are
// downloaded again every time instead of being served.
TEST_F(ServerFaultTest, DamagedOrUnprovableCacheFilesAreNeverHits) {
    StartServer();
    std::string truth = Content(2000, 't');
    struct Case {
        std::string path, onDisk;
        bool listed;
    } cases[] = {
        {"noext", "whatever", false},           // no extension: checksum 0, and no entry
        {"e.swf", "", false},                   // emptied, no entry: 0 against 0
        {"t.swf", truth.substr(0, 1500), true}, // truncated
        {"c.swf", Content(2000, 'c'), true},    // corrupted
        {"z.swf", "", true},                    // emptied
    };
    for (auto& c : cases) {
        PutInCache(c.path, c.onDisk);
        OnCdn(c.path, truth);
        if (c.listed)
            List(c.path, Crc(truth));
    }
    for (auto& c : cases) {
        FileReply reply = Request(c.path);
        EXPECT_EQ(reply.failed, 0) << c.path;
        EXPECT_EQ(reply.content, truth) << c.path;
        EXPECT_EQ(http_.CountPath("/res/" + c.path), 1) << c.path;
    }
}

// A link inside the cache, to a directory or a file elsewhere, is a miss:
// nothing is served from where it points and nothing is written there.
TEST_F(ServerFaultTest, LinksInTheCacheAreMissesAndNeverWrittenThrough) {
    std::string outside = dir_.path() + "/outside/";
    RunProgram({"/bin/mkdir", "-p", outside + "deep", cacheDir_});
    std::string secret = "root:x:0:0:secret";
    std::string real = Content(500, 'r');
    WriteWholeFile(outside + "secret.txt", secret);
    fetch::WriteCacheFile(zolib::string::PathToWide(outside + "real.swf"), real.data(),
                          real.size());
    ASSERT_EQ(symlink(outside.c_str(), (cacheDir_ + "x").c_str()), 0);
    ASSERT_EQ(symlink((outside + "real.swf").c_str(), (cacheDir_ + "l.swf").c_str()), 0);
    StartServer();
    // Listed so that each would be a hit, if the link were followed.
    List("x/secret.txt", Crc(secret));
    List("l.swf", Crc(real));
    OnCdn("x/secret.txt", "from the cdn");
    OnCdn("l.swf", real);
    Publish("x/deep/y.swf", "deep bytes");

    EXPECT_EQ(Request("x/secret.txt").content, "from the cdn");
    EXPECT_EQ(Request("l.swf").content, real);
    EXPECT_EQ(Request("x/deep/y.swf").content, "deep bytes");
    fetch::Shutdown();
    EXPECT_EQ(FilesBelow(outside + "deep"), std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(outside + "secret.txt"), secret);
    std::string stillReal = ReadWholeFile(outside + "real.swf");
    fetch::ScrambleCacheHead(stillReal.data(), stillReal.size());
    EXPECT_EQ(stillReal, real);
    // The link itself was replaced by the download: a plain file now.
    struct stat st;
    ASSERT_EQ(lstat((cacheDir_ + "l.swf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A path the movie's field cannot hold would be cut into another name.
TEST_F(ServerFaultTest, PathLongerThan127BytesIsRefusedAndNothingFetched) {
    StartServer();
    std::string longPath = std::string(140, 'd') + ".swf";
    Publish(longPath.substr(0, 127), "the cut name exists");
    std::string fits = std::string(123, 'f') + ".swf"; // exactly 127 bytes
    Publish(fits, "fits");
    FileReply reply = Request(longPath);
    EXPECT_EQ(reply.failed, 1);
    EXPECT_EQ(reply.size, 0u);
    EXPECT_EQ(Request(fits).content, "fits");
    EXPECT_EQ(http_.Requests().size(), 1u);
}

// A hanging transfer keeps one of the ten slots; every other miss starts in
// another and is answered meanwhile.
TEST_F(ServerFaultTest, OneHangingTransferDelaysNoOtherMiss) {
    StartServer();
    Publish("hold/h.swf", "late");
    std::string burst = MovieClient::FileRequestFrame(100, 0, 0, "", "hold/h.swf");
    for (uint32_t i = 0; i < 11; ++i) {
        Publish("q" + std::to_string(i) + ".swf", "quick " + std::to_string(i));
        burst += MovieClient::FileRequestFrame(i, 0, 0, "", "q" + std::to_string(i) + ".swf");
    }
    ASSERT_TRUE(movie_.SendRaw(burst));
    for (int i = 0; i < 11; ++i) {
        FileReply reply;
        ASSERT_TRUE(movie_.ReadReply(&reply));
        EXPECT_EQ(reply.content, "quick " + std::to_string(reply.echoA));
    }
    gates_[0].Open();
    FileReply late;
    ASSERT_TRUE(movie_.ReadReply(&late));
    EXPECT_EQ(late.echoA, 100u);
    EXPECT_EQ(late.content, "late");
}

// A peer that asks and never reads is held back: its requests wait unread
// instead of becoming queued replies (and open files), the server serves
// everyone else meanwhile, and its leaving gives everything back.
TEST_F(ServerFaultTest, NonReadingClientIsHeldBackAndLeavesNothing) {
    StartServer();
    std::string big = Content(2 << 20, 'b');
    Publish("big.dat", big);
    PutInCache("big.dat", big);
    Publish("small.dat", "small");
    PutInCache("small.dat", "small");
    // Both files are held open by the server from now on.
    ASSERT_EQ(Request("big.dat").content.size(), big.size());
    ASSERT_EQ(Request("small.dat").content, "small");
    int baseline = OpenDescriptors();

    MovieClient greedy;
    ASSERT_TRUE(greedy.Connect(server_.BoundPort()));
    ASSERT_TRUE(greedy.Greet());
    int shrink = 4096;
    setsockopt(greedy.fd(), SOL_SOCKET, SO_RCVBUF, &shrink, sizeof shrink);
    std::string requests;
    for (uint32_t i = 0; i < 200; ++i)
        requests += MovieClient::FileRequestFrame(i, 0, 0, "", "big.dat");
    // Sent from another thread: the server stops reading, so a blocking send
    // of all 200 could wait for ever.
    std::thread sender([&] { greedy.SendRaw(requests); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(OpenDescriptors(), baseline + 2 * CSendPacketPool::kMaxQueuedFiles + 2);
    EXPECT_EQ(Request("small.dat").content, "small"); // everyone else is served
    shutdown(greedy.fd(), SHUT_RDWR);                 // ends the blocked send too
    sender.join();
    greedy.Disconnect();
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= baseline; }));
    EXPECT_EQ(Request("small.dat").content, "small");
}

TEST_F(ServerFaultTest, FiveHundredClientsConnectingAtOnceAreAllServed) {
    StartServer();
    constexpr int kClients = 500;
    std::vector<int> fds;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server_.BoundPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kClients; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fds.push_back(fd);
    }
    std::vector<bool> greeted(kClients, false), answered(kClients, false);
    int done = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < kClients && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> waiting;
        for (int i = 0; i < kClients; ++i)
            if (!answered[i])
                waiting.push_back({fds[i], static_cast<short>(greeted[i] ? POLLIN : POLLOUT), 0});
        poll(waiting.data(), waiting.size(), 100);
        for (auto& w : waiting) {
            int i = static_cast<int>(std::find(fds.begin(), fds.end(), w.fd) - fds.begin());
            if (!greeted[i] && (w.revents & POLLOUT)) {
                greeted[i] = send(w.fd, "FLH1", 4, MSG_NOSIGNAL) == 4;
            } else if (greeted[i] && (w.revents & POLLIN)) {
                char reply[4];
                if (recv(w.fd, reply, 4, MSG_WAITALL) == 4 && std::memcmp(reply, "FLOK", 4) == 0) {
                    answered[i] = true;
                    ++done;
                }
            }
        }
    }
    EXPECT_EQ(done, kClients);
    for (int fd : fds)
        close(fd);
}

// Connections that never greet go after 10 s; beyond the cap the newest is
// refused at once; a greeted connection may idle as long as it likes.
TEST_F(ServerFaultTest, SilentConnectionsAreClosedAndTheCapRefusesTheNewest) {
    LogCapture log;
    zolib::SetTick32Source(&ShiftedTick);
    server_.maxConnections = 4;
    StartServer(); // the greeted movie is one of the four
    MovieClient silent[3];
    for (auto& s : silent)
        ASSERT_TRUE(s.Connect(server_.BoundPort()));
    MovieClient refused;
    ASSERT_TRUE(refused.Connect(server_.BoundPort()));
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_TRUE(log.WaitFor("refused a connection: 4 connections are open"));
    EXPECT_FALSE(silent[0].WaitClosed(200));

    g_shift = 11000;
    Publish("p.swf", "poke");
    EXPECT_EQ(Request("p.swf").content, "poke"); // traffic: the server looks at the time
    for (auto& s : silent)
        EXPECT_TRUE(s.WaitClosed());
    EXPECT_TRUE(log.Contains("sent no hello within 10 s, closing"));

    g_shift = 3600000; // an hour of idling
    MovieClient late;
    ASSERT_TRUE(late.Connect(server_.BoundPort())); // room again
    ASSERT_TRUE(late.Greet());
    EXPECT_EQ(Request("p.swf").content, "poke");
    EXPECT_EQ(Request(late, "p.swf").content, "poke");
}

// A flood of short connections: each closed session gives its buffers back
// at once, and only the newest thousand are kept for their five minutes.
TEST_F(ServerFaultTest, FloodOfShortConnectionsKeepsAtMostAThousandSessions) {
    StartServer();
    int before = CSessionClient::LiveSessions();
    for (int i = 0; i < 1100; ++i) {
        MovieClient movie;
        ASSERT_TRUE(movie.Connect(server_.BoundPort()));
        ASSERT_TRUE(movie.Greet());
    }
    EXPECT_TRUE(WaitFor([&] {
        return CSessionClient::LiveSessions() == before + int(CSessionServer::kMostKeptClosed);
    }));
    Publish("f.swf", "still fine");
    EXPECT_EQ(Request("f.swf").content, "still fine");
}

TEST_F(ServerFaultTest, FortyClientsMissingOneFileAtOnceAllGetIt) {
    StartServer();
    std::string bytes = Content(50000, 'f');
    Publish("one.swf", bytes);
    std::vector<std::unique_ptr<MovieClient>> movies;
    for (int i = 0; i < 40; ++i) {
        movies.push_back(std::make_unique<MovieClient>());
        ASSERT_TRUE(movies.back()->Connect(server_.BoundPort()));
        ASSERT_TRUE(movies.back()->Greet());
    }
    for (auto& m : movies)
        ASSERT_TRUE(m->SendRaw(MovieClient::FileRequestFrame(1, 2, 3, "", "one.swf")));
    for (auto& m : movies) {
        FileReply reply;
        ASSERT_TRUE(m->ReadReply(&reply));
        EXPECT_EQ(reply.content, bytes);
    }
    EXPECT_EQ(CacheFilesSettled(), std::vector<std::string>{"one.swf"});
    std::string onDisk = ReadWholeFile(cacheDir_ + "one.swf");
    fetch::ScrambleCacheHead(onDisk.data(), onDisk.size());
    EXPECT_EQ(onDisk, bytes);
}

// A cache that cannot be written (read-only, or full) still serves every
// download; nothing is cached and no temporary file is left behind.
TEST_F(ServerFaultTest, ReadOnlyAndFullCachesServeWithoutCachingOrLeftovers) {
    RunProgram({"/bin/mkdir", "-p", cacheDir_ + "sub"});
    if (geteuid() == 0) {
        // Root writes anywhere: give up the capabilities that allow it.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            data[0].effective &= ~(1u << cap);
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    }
    chmod((cacheDir_ + "sub").c_str(), 0555);
    std::string big = Content(100000, 'z');
    Publish("sub/r.swf", "read-only cache");
    Publish("full.swf", big);
    signal(SIGXFSZ, SIG_IGN);
    rlimit small{4096, RLIM_INFINITY};
    StartServer();
    EXPECT_EQ(Request("sub/r.swf").content, "read-only cache");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0); // files end at 4 KiB: the disk is full
    EXPECT_EQ(Request("full.swf").content, big);
    EXPECT_TRUE(CacheFilesSettled().empty());
    rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
}

// 23 bytes are no policy request unless they are its bytes: a hello and a
// small frame of the same length greet as usual.
TEST_F(ServerFaultTest, HelloAndAFrameOf23BytesAreNoPolicyRequest) {
    StartServer();
    MovieClient movie;
    ASSERT_TRUE(movie.Connect(server_.BoundPort()));
    std::string bytes = "FLH1" + MovieClient::Frame(9, std::string(10, 'f'));
    ASSERT_EQ(bytes.size(), 23u);
    ASSERT_TRUE(movie.SendRaw(bytes));
    EXPECT_EQ(movie.Read(4), "FLOK");
    Publish("g.swf", "greeted");
    EXPECT_EQ(Request(movie, "g.swf").content, "greeted");
}

// The server object goes while a peer keeps it busy: its destructor stops
// both threads before anything of it is gone (run under ThreadSanitizer).
TEST(ServerLifetime, DestroyedWhileItsThreadsRun) {
    for (int round = 0; round < 3; ++round) {
        auto server = std::make_unique<CSessionServer>();
        server->SetBindAddress(L"127.0.0.1");
        server->SetPort(0);
        ASSERT_EQ(server->Start(), 1);
        ASSERT_EQ(server->StartProcessing(), 1);
        std::atomic<bool> stop{false};
        int port = server->BoundPort();
        std::thread busy([&] {
            while (!stop) {
                MovieClient movie;
                if (movie.Connect(port)) {
                    movie.SendRaw("FLH1" + MovieClient::Frame(9, "x"));
                    movie.Read(4, 50);
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.reset();
        stop = true;
        busy.join();
    }
}
