// The launcher as the simulator runs it: the real application in process on
// the headless desktop, from start-up through the loading window, against a
// game service and a CDN published with launcher-cdn.

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/http_server.h"
#include "support/launcher_package.h"

using namespace testing_support;

namespace {

const std::string kBin = LAUNCHER_BIN_DIR;

// A CDN tree on disk served below /cdn/, and the game service at /start.
void ServeSite(TestHttpServer& web, const std::string& cdn) {
    TestHttpServer* w = &web;
    web.Get("/start", [w](const HttpRequest& r, HttpResponse& res) {
        res.SetContent("<root><flashVars>connectPort=" + r.Param("connectPort") +
                           "</flashVars><cdnUrl>" + w->Url("/cdn/") + "</cdnUrl><asynUrl>" +
                           w->Url("/async") + "</asynUrl></root>",
                       "text/xml");
    });
    web.Get("/async",
            [](const HttpRequest&, HttpResponse& res) { res.SetContent("", "text/plain"); });
    web.Get("/cdn/(.*)", [cdn](const HttpRequest& r, HttpResponse& res) {
        std::string path = cdn + "/" + r.matches[1].str();
        if (r.matches[1].str().find("..") != std::string::npos || !PathExists(path)) {
            res.status = 404;
            return;
        }
        res.SetContent(ReadWholeFile(path), "application/octet-stream");
    });
}

struct SimRun {
    std::vector<std::string> lines;
    int status;
    bool Has(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

SimRun Simulate(const std::string& launcher, const std::string& autopilot,
                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{kBin + "/launcher-sim", "--package", launcher, "--timeout", "60"};
    if (!autopilot.empty()) {
        argv.push_back("--autopilot");
        argv.push_back(autopilot);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess child(argv);
    SimRun run;
    while (!child.AtEnd()) {
        std::string line = child.ReadLine(60000);
        if (!line.empty())
            run.lines.push_back(line);
    }
    run.status = child.Wait(30000);
    return run;
}

} // namespace

// The direct start: the loading window fetches the published movie and
// dictionary into the cache, the files match the checksum file, and the
// launcher hands over to the game.
TEST(LauncherSim, DirectStartLoadsAPublishedCdnAndHandsOver) {
    TempDir dir;
    RunProgram({"/bin/mkdir", "-p", dir.File("res/img")});
    WriteWholeFile(dir.File("res/img/a.png"), "image");
    WriteWholeFile(dir.File("game.swf"), std::string(5000, 'g'));
    ASSERT_EQ(
        RunProgram({kBin + "/launcher-cdn", "publish", "--resources", dir.File("res"), "--movie",
                    dir.File("game.swf"), "--key", "0123456789abcdef", "--out", dir.File("cdn")}),
        0);
    TestHttpServer web;
    ServeSite(web, dir.File("cdn"));
    web.Start();
    ASSERT_TRUE(WriteLauncher(dir.File("launcher"), kBin + "/launcher",
                              PackageSettings("firstUrl=" + web.Url("/start") + "\n")));
    WriteWholeFile(dir.File("pilot"), "wait window loading 20\n"
                                      "wait line \"window close loading\" 30\n");
    SimRun run = Simulate(dir.File("launcher"), dir.File("pilot"), {"--shots", dir.File("shots")});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.Has("window open loading"));
    EXPECT_TRUE(run.Has("status Step 1 of 4"));
    EXPECT_TRUE(run.Has("window close loading"));
    std::string cache = dir.File("tmvk_pel/");
    EXPECT_EQ(ReadWholeFile(cache + "GameFrame.dat"), ReadWholeFile(dir.File("cdn/GameFrame.dat")));
    EXPECT_EQ(ReadWholeFile(cache + "hashdict.txt"), ReadWholeFile(dir.File("cdn/hashdict.txt")));
    EXPECT_EQ(
        std::to_string(ContentChecksum("GameFrame.dat", ReadWholeFile(cache + "GameFrame.dat"))) +
            " " +
            std::to_string(ContentChecksum("hashdict.txt", ReadWholeFile(cache + "hashdict.txt"))),
        ReadWholeFile(dir.File("cdn/hashkey.txt")));
    EXPECT_TRUE(PathExists(dir.File("shots/01-loading.png")));
    EXPECT_TRUE(PathExists(dir.File("shots/final.png")));
}

// With a one-character firstUrl the address on the command line is the game
// URL; the start request carries the resource server's port.
TEST(LauncherSim, FirstUrlOfOneCharacterTakesTheAddressArgument) {
    TempDir dir;
    TestHttpServer web;
    web.Get("/start", [](const HttpRequest&, HttpResponse& res) { res.status = 500; });
    web.Start();
    ASSERT_TRUE(
        WriteLauncher(dir.File("launcher"), kBin + "/launcher", PackageSettings("firstUrl=1\n")));
    WriteWholeFile(dir.File("pilot"), "wait window loading 20\nwait line \"status Failed:\" 20\n");
    SimRun run =
        Simulate(dir.File("launcher"), dir.File("pilot"), {"--arg", web.Url("/start?u=1")});
    EXPECT_EQ(run.status, 0);
    bool sent = false;
    for (const auto& r : web.Requests())
        sent = sent || (r.path == "/start" && r.query.rfind("u=1&connectPort=", 0) == 0 &&
                        r.query.find("&clientversionz=2") != std::string::npos);
    EXPECT_TRUE(sent);
    // Without an address the launcher window comes first.
    WriteWholeFile(dir.File("pilot2"), "sleep 300\n");
    SimRun plain = Simulate(dir.File("launcher"), dir.File("pilot2"));
    EXPECT_FALSE(plain.Has("window open loading"));
}

TEST(LauncherSim, AStepThatTimesOutEndsWithStatusTwo) {
    TempDir dir;
    TestHttpServer web; // a game service that never answers well: the loading window stays
    web.Get("/start", [](const HttpRequest&, HttpResponse& res) { res.status = 500; });
    web.Start();
    ASSERT_TRUE(WriteLauncher(dir.File("launcher"), kBin + "/launcher",
                              PackageSettings("firstUrl=" + web.Url("/start") + "\n")));
    WriteWholeFile(dir.File("pilot"), "wait window game 1\n");
    ChildProcess child({kBin + "/launcher-sim", "--package", dir.File("launcher"), "--autopilot",
                        dir.File("pilot")},
                       true);
    std::string output;
    while (!child.AtEnd())
        output += child.ReadLine(30000) + "\n";
    int status = child.Wait(30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << output;
    EXPECT_NE(output.find("autopilot line 1"), std::string::npos) << output;
    EXPECT_EQ(RunProgram({kBin + "/launcher-sim"}), 1);
}
