// resource-server: runs the launcher's local resource server on its own, so
// operators can try their CDN and the benchmarks have a server to measure.
//
//   resource-server --port P --cache DIR --base URL [--dict FILE] [--suffix LIST] [--log]

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "fileserver/session_server.h"
#include "zolib/log.h"
#include "zolib/text_convert.h"

namespace {

// Returns 2 for every usage error here, unlike the 1 used for failures to start.
int Usage() {
    std::fprintf(stderr, "usage: resource-server --port P --cache DIR --base URL [--dict FILE] "
                         "[--suffix LIST] [--log]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string port, cache, base, dict, suffix;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value; a missing value becomes a usage error.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--port")
            ok = value(port);
        else if (arg == "--cache")
            ok = value(cache);
        else if (arg == "--base")
            ok = value(base);
        else if (arg == "--dict")
            ok = value(dict);
        else if (arg == "--suffix")
            ok = value(suffix);
        else if (arg == "--log")
            log = true;
        else
            ok = false;
        if (!ok)
            return Usage();
    }
    if (port.empty() || cache.empty() || base.empty())
        return Usage();
    char* end = nullptr;
    long firstPort = std::strtol(port.c_str(), &end, 10);
    // The port must parse completely and lie in 0..65535; "80x" leaves end at 'x' and is refused.
    if (*end || firstPort < 0 || firstPort > 65535)
        return Usage();
    // The cache directory is given a trailing '/' before it is handed to the server.
    if (cache.back() != '/')
        cache += '/';

    setlocale(LC_ALL, "");
    if (log)
        zolib::SetLogSink(&zolib::StderrLogSink);

    // Every thread started from here on leaves SIGINT and SIGTERM to sigwait.
    sigset_t stopSignals;
    // Blocked before any thread starts, so threads started later inherit the mask and the two
    // signals reach only the sigwait in main.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!suffix.empty())
        fileserver::SetChecksumSuffixes(zolib::string::AnsiToWide(suffix));
    fetch::CCurlHttpClient* client = fetch::GetClient();
    if (!client || !client->Start()) {
        std::fprintf(stderr, "resource-server: the HTTP client cannot start\n");
        return 1;
    }
    // The order the loading window uses: listen, process, dictionary,
    // cache directory, resource base.
    int bound = fileserver::StartFileServer(static_cast<int>(firstPort));
    // A negative result fails, and so does 0 unless port 0 was asked for.
    if (bound < 0 || (bound == 0 && firstPort != 0)) {
        std::fprintf(stderr, "resource-server: no port from %ld on could be bound\n", firstPort);
        fileserver::ShutdownFileServer();
        fetch::Shutdown();
        return 1;
    }
    fileserver::StartFileServerProcessing();
    // An unreadable dictionary only warns; the server keeps running.
    if (!dict.empty() && !fileserver::LoadResourceDictionary(zolib::string::PathToWide(dict)))
        std::fprintf(stderr,
                     "resource-server: cannot read the dictionary %s; every request "
                     "will be a download\n",
                     dict.c_str());
    fileserver::SetFileServerLocalDir(zolib::string::PathToWide(cache));
    fileserver::SetFileServerResourceBase(base);

    // The port actually bound is printed, which differs from --port when 0 was given.
    std::printf("listening on 127.0.0.1:%d\n", fileserver::GetFileServer()->BoundPort());
    std::fflush(stdout);

    int signal = 0;
    // The main thread blocks here until SIGINT or SIGTERM, then shuts the file server down before
    // the HTTP client.
    sigwait(&stopSignals, &signal);
    fileserver::ShutdownFileServer();
    fetch::Shutdown();
    std::fprintf(stderr, "resource-server: stopped by signal %d\n", signal);
    return 0;
}
