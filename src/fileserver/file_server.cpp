/*
 * Owns the process-wide facade and session server behind one mutex. StartFileServer creates the
 * server on first use and binds it to the first loopback port that starts. Until then the setters
 * and StartFileServerProcessing do nothing. ShutdownFileServer stops and deletes the server, drops
 * the facade and resets the checksum suffixes and the resource dictionary.
 */
#include "fileserver/file_server.h"

#include <memory>
#include <mutex>

#include "fileserver/session_server.h"
#include "zolib/file_stream.h"
#include "zolib/log.h"
#include "zolib/winsock.h"

namespace fileserver {
namespace {

constexpr int kPortAttempts = 200;

std::mutex g_lock; // the facade is called from the application's thread; tools may differ
std::unique_ptr<FileServerFacade> g_facade;
CSessionServer* g_server = nullptr;

} // namespace

// Defined with the checksum.
void ResetChecksumSuffixText();

FileServerFacade* GetFileServerFacade() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_facade)
        g_facade = std::make_unique<FileServerFacade>();
    return g_facade.get();
}

CSessionServer* GetFileServer() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_server;
}

int StartFileServer(int firstPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The server object is made once and kept across calls until shutdown.
    if (!g_server)
        g_server = new CSessionServer();
    if (zolib::StartupWinsock() != 0)
        return -1;
    // Already listening: the port it listens on.
    if (g_server->acceptStopped == 0)
        return g_server->BoundPort();
    g_server->SetBindAddress(L"localhost");
    g_server->SetName(L"FileSrv");
    // Ports are tried in order and the first that starts is returned: with 8000 the attempts run
    // from 8000 to 8199.
    for (int port = firstPort; port < firstPort + kPortAttempts; ++port) {
        g_server->SetPort(port);
        if (g_server->Start()) {
            zolib::LogLine(zolib::kLogInfo, L"bind port %d", port);
            return port;
        }
        // Each failed attempt is stopped before the next port is set.
        g_server->Stop();
    }
    return -2;
}

int StartFileServerProcessing() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_server ? g_server->StartProcessing() : 0;
}

void SetFileServerLocalDir(const std::wstring& dir) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_server)
        g_server->SetLocalDir(dir);
}

void SetFileServerResourceBase(const std::string& base) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_server)
        g_server->SetRemoteBase(base);
}

void ShutdownFileServer() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_server) {
        g_server->Stop();
        delete g_server;
        g_server = nullptr;
    }
    g_facade.reset();
    // Restores the default suffix text and drops remembered CRCs, so a later start begins from the
    // default settings.
    ResetChecksumSuffixText();
    ClearResourceDictionary();
}

bool WriteWholeFile(const std::wstring& path, const void* buffer, size_t length) {
    zolib::stream::CFileStream file(path, zolib::stream::kCreateAlways);
    if (!file.IsValid())
        return false;
    file.Seek(0, zolib::stream::kSeekBegin);
    file.Write(buffer, length);
    return true;
}

} // namespace fileserver
