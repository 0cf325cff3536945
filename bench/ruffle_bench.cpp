// The GTK desktop's Flash control (Ruffle in a web view) under a private
// Xvfb, playing the demo's AS3 movie with its pictures from a real resource
// server: for each renderer and hardware acceleration policy, the time from
// making the control to the movie's first frame, and the CPU and memory of
// the launcher, its web processes and the X server while the movie runs in
// a shown window and while the window is hidden.
//
//   ruffle_bench [--seconds N] [--only RENDERER/POLICY]

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "game/call_bridge.h"
#include "game/flash_memory_stream.h"
#include "game/movie_loader.h"
#include "game/shockwave_flash.h"
#include "platform/dialog.h"
#include "platform/flash/flash_runtime.h"
#include "platform/gtk/ruffle_player.h"
#include "support/http_server.h"
#include "x_display.h"
#include "zolib/text_convert.h"

using namespace platform;

namespace {

using Clock = std::chrono::steady_clock;

// Builds the template for a visible, borderless popup of the given client size; only Host uses it.
DialogTemplate Popup(int w, int h) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.cx = w;
    t.cy = h;
    return t;
}

// The game window's part that matters here: the control at 960x640 (the
// 480x320 stage shown twice as large) and the bridge.
class Host : public Dialog {
public:
    // The bridge is tied to this dialog at construction, but it gets no control until OnInitDialog
    // makes one.
    Host() : Dialog(Popup(960, 640)), bridge(this) {}
    game::CShockwaveFlash flash;
    game::CallBridge bridge;
    // Makes the control as a child covering the whole 960x640 client with id 170, then hands it to
    // the bridge, so the bridge has a control before any call from the movie can arrive.
    BOOL OnInitDialog() override {
        flash.Create(L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 960, 640}, this, 170);
        bridge.SetFlash(&flash);
        return TRUE;
    }
    // Only events from control 170 with the Flash-call dispatch id go to the bridge, which gets
    // the first argument; every other event is answered with TRUE and otherwise dropped.
    BOOL OnControlEvent(UINT id, int dispid, const std::vector<std::wstring>& args) override {
        if (id == 170 && dispid == kDispidFlashCall)
            bridge.OnJsCallClient(args[0]);
        return TRUE;
    }
};

// CPU ticks and resident memory of this process and every process below it,
// by kind: the launcher itself, WebKit's processes, the X server.
struct Usage {
    // CPU seconds summed over all processes of one kind, as StatCpuMs counts them; rssMb sums
    // their resident megabytes the same way.
    std::map<std::string, double> cpuSeconds;
    std::map<std::string, double> rssMb;
};

// The launcher is matched by pid first, so its own command name never matters. The kernel keeps at
// most 15 characters of a command name, hence the cut prefix for web processes. That test has to
// come before the plain "WebKit" prefix, or web processes would be counted as other WebKit.
std::string Kind(const std::string& comm, int pid) {
    if (pid == getpid())
        return "launcher";
    if (comm.rfind("WebKitWebProces", 0) == 0)
        return "web process";
    if (comm.rfind("WebKit", 0) == 0)
        return "other WebKit";
    if (comm == "Xvfb")
        return "X server";
    return "other";
}

// Takes two passes. The first reads the stat file of every numeric /proc entry and records its
// parent, name, CPU and memory. Entries such as "self" give atoi 0 and are skipped. The second
// pass keeps only processes whose parent chain reaches this process, and sums them by kind.
Usage Measure() {
    std::map<int, int> parent;
    std::map<int, std::string> comm;
    std::map<int, std::pair<double, double>> stats; // cpu s, rss MB
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::vector<std::string> f =
            bench::StatFields("/proc/" + std::to_string(pid) + "/stat", &comm[pid]);
        // Nothing usable comes back when a process ends between readdir and the read, or when its
        // stat file is short. At least 22 fields are needed: f[1] is read as the parent pid and
        // f[21] as the resident page count.
        if (f.size() <= 21)
            continue;
        parent[pid] = std::atoi(f[1].c_str());
        double cpu = bench::StatCpuMs(f) / 1000.0;
        // Pages times the page size, over 1 MiB; for example 25600 pages of 4096 bytes come to 100
        // MB.
        double rss = std::atof(f[21].c_str()) * sysconf(_SC_PAGESIZE) / 1048576.0;
        stats[pid] = {cpu, rss};
    }
    closedir(dir);
    Usage usage;
    for (auto& [pid, s] : stats) {
        bool ours = false;
        // Walks up from the process itself, so this process counts as ours. The walk stops at pid
        // 1, or at 0 when a parent was never seen in the first pass. For example, web process 900
        // with parent 500, this launcher, is ours.
        for (int p = pid; p > 1 && !ours; p = parent.count(p) ? parent[p] : 0)
            ours = p == getpid();
        if (!ours)
            continue;
        std::string kind = Kind(comm[pid], pid);
        usage.cpuSeconds[kind] += s.first;
        usage.rssMb[kind] += s.second;
    }
    return usage;
}

// The 50 ms timeout source does nothing itself; it only makes the loop wake up and check the
// predicate and the deadline when no other event comes. The result is done() read again
// afterwards, so running out of time gives false. With a predicate that is always false, this
// becomes a timed wait that keeps GTK events flowing.
bool Until(Desktop& desktop, const std::function<bool()>& done, int limitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    guint ticker = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    desktop.RunLoop([&] { return done() || Clock::now() >= end; });
    g_source_remove(ticker);
    return done();
}

// CPU is the growth between the two samples as a share of one core: 2.5 s of CPU over 10 s prints
// 25 %. Memory is the later sample only. A kind with no processes prints 0, and the "other" kind
// is never printed.
void Report(const char* what, const Usage& before, const Usage& after, double seconds) {
    std::printf("    %-8s", what);
    for (const char* kind : {"launcher", "web process", "other WebKit", "X server"}) {
        auto cpu = [&](const Usage& u) {
            auto it = u.cpuSeconds.find(kind);
            return it == u.cpuSeconds.end() ? 0.0 : it->second;
        };
        auto rss = after.rssMb.find(kind);
        std::printf("  %s %5.1f %% %5.0f MB", kind, 100 * (cpu(after) - cpu(before)) / seconds,
                    rss == after.rssMb.end() ? 0.0 : rss->second);
    }
    std::printf("\n");
}

} // namespace

// Arguments are read in flag/value pairs; unknown flags are skipped, and a last flag without a
// value is ignored.
int main(int argc, char** argv) {
    int seconds = 10;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (std::string(argv[i]) == "--only")
            only = argv[i + 1];
    }
    // An empty reason means the test display is up.
    std::string why = testing_support::OpenTestDisplay();
    if (!why.empty()) {
        std::fprintf(stderr, "ruffle_bench: %s\n", why.c_str());
        return 1;
    }
    // Runtime files come from RUFFLE_DIR; an empty or unreadable file counts as missing.
    SetFlashRuntimeFiles([](const std::string& name, std::string* bytes) {
        *bytes = testing_support::ReadWholeFile(std::string(RUFFLE_DIR) + "/" + name);
        return !bytes->empty();
    });
    std::string movie = testing_support::ReadWholeFile(RUFFLE_TEST_MOVIE);
    if (movie.empty() || !HasFlashRuntime()) {
        std::fprintf(stderr, "ruffle_bench: the movie or Ruffle is missing (scripts/setup)\n");
        return 1;
    }
    std::mutex lock;
    std::vector<std::pair<Clock::time_point, std::string>> log;
    // Lines can arrive from other threads, hence the lock, and each one is stamped when it
    // arrives. logged returns the stamp of the first line at or after since that contains the
    // text, or a default time_point when there is none; callers take that default to mean "not
    // seen".
    FlashPlayer::SetLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        log.emplace_back(Clock::now(), line);
    });
    auto logged = [&](const std::string& text, Clock::time_point since) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [at, line] : log)
            if (at >= since && line.find(text) != std::string::npos)
                return at;
        return Clock::time_point{};
    };

    // The test HTTP server plays the CDN and serves three solid-colour PNGs; each handler refers
    // to its map entry's bytes rather than holding a copy.
    testing_support::TempDir cache;
    testing_support::TestHttpServer cdn;
    std::map<std::string, std::string> pictures = {
        {"/cdn/images/map.png", Bitmap(240, 160, 0xFF2E7D32u).EncodePng()},
        {"/cdn/images/hero.png", Bitmap(48, 48, 0xFFC62828u).EncodePng()},
        {"/cdn/images/coin.png", Bitmap(24, 24, 0xFFFFD54Fu).EncodePng()},
    };
    for (auto& [path, png] : pictures)
        cdn.Get(path, [&png = png](const testing_support::HttpRequest&,
                                   testing_support::HttpResponse& res) {
            res.SetContent(png, "image/png");
        });
    cdn.Start();
    // The file server starts with an empty cache directory and the CDN as its resource base, so
    // the movie's pictures have to come through it from the CDN.
    fetch::GetClient()->Start();
    int port = fileserver::StartFileServer(33000);
    fileserver::SetFileServerLocalDir(zolib::string::PathToWide(cache.path() + "/"));
    fileserver::SetFileServerResourceBase(cdn.Url("/cdn/"));
    fileserver::StartFileServerProcessing();

    std::printf("Ruffle in WebKitGTK under Xvfb, the demo's AS3 movie at 30 fps in a 960x640 "
                "view; CPU in %% of one core over %d s, resident memory at the end\n",
                seconds);
    // Every renderer paired with every acceleration policy; --only picks one of them by its exact
    // "renderer/policy" name.
    const char* configs[][2] = {
        {"canvas", "never"}, {"webgl", "never"}, {"canvas", "always"}, {"webgl", "always"}};
    {
        testing_support::GtkDesktop gtk;
        Desktop& desktop = gtk.desktop();
        for (auto& config : configs) {
            std::string name = std::string(config[0]) + "/" + config[1];
            if (!only.empty() && only != name)
                continue;
            // Set before this config's host and control are made; the overwrite flag replaces the
            // previous config's values.
            setenv("LAUNCHER_FLASH_RENDERER", config[0], 1);
            setenv("LAUNCHER_FLASH_ACCELERATION", config[1], 1);
            // Taken before the host exists, so every time printed includes making the control.
            Clock::time_point start = Clock::now();
            Scoped<Host> host;
            host.CreateModeless();
            // The stream reads the bytes of movie, which outlives every config.
            game::FlashMemoryStream stream(reinterpret_cast<const uint8_t*>(movie.data()),
                                           static_cast<uint32_t>(movie.size()));
            game::LoadMovieFromStream(&host.flash, &stream, true);
            // Tells the movie which port the file server listens on.
            std::string vars = "server=bench&connectPort=" + std::to_string(port);
            host.bridge.SendToMovie(0, vars.c_str());
            // Waits up to 60 s for the last picture; the times of the other milestones are then
            // read from the log. A milestone never logged prints as -1 ms.
            Until(
                desktop, [&] { return logged("coin.png arrived", start) != Clock::time_point{}; },
                60000);
            auto ms = [&](const char* text) {
                Clock::time_point at = logged(text, start);
                return at == Clock::time_point{}
                           ? -1.0
                           : std::chrono::duration<double, std::milli>(at - start).count();
            };
            std::printf("  %-14s page ready %5.0f ms, first frame %5.0f ms, pictures shown "
                        "%5.0f ms\n",
                        name.c_str(), ms("page ready"), ms("trace: game parameters"),
                        ms("coin.png arrived"));
            // A 2 s settling wait, so that startup work is not counted in the running sample.
            Until(
                desktop, [] { return false; }, 2000);
            Usage before = Measure();
            Until(
                desktop, [] { return false; }, seconds * 1000);
            Report("running", before, Measure(), seconds);

            // Null when the control is not the Ruffle player; the wait predicate and the reload
            // report both check for that.
            auto* player = dynamic_cast<RufflePlayer*>(host.flash.GetControlUnknown());
            host.ShowWindow(SW_HIDE);
            // Up to 10 s for the page to report itself hidden, then the same 2 s settling wait
            // before sampling.
            Until(
                desktop, [&] { return player && player->PageHidden(); }, 10000);
            Until(
                desktop, [] { return false; }, 2000);
            before = Measure();
            Until(
                desktop, [] { return false; }, seconds * 1000);
            Report("hidden", before, Measure(), seconds);
            if (player && player->Reloads() > 0)
                std::printf("    (the watchdog reloaded the movie %d times)\n", player->Reloads());
            // The 3 s wait lets this config's web process end before the next config measures, so
            // it is not counted twice.
            host.DestroyWindow();
            Until(
                desktop, [] { return false; }, 3000); // its web process ends
        }
    }
    fileserver::ShutdownFileServer();
    fetch::Shutdown();
    FlashPlayer::SetLogSink(nullptr);
    SetFlashRuntimeFiles(nullptr);
    return 0;
}
