/*
 * Feeds arbitrary bytes to each parser of outside input and throws the results away; only crashes
 * and sanitizer reports matter. Where a parse succeeds, some targets go on to the code that uses
 * the result: a dictionary lookup, premultiplying a PNG, reading every zip entry, the WebSocket
 * accept key. Frames drives a real framing connection over a Unix socket pair instead of calling a
 * parser directly. ResourceDictionary clears the global dictionary it fills, so one input does not
 * carry over into the next.
 */
#include "fuzz_targets.h"

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/executable_image.h"
#include "app/launcher_config.h"
#include "app/memory_zip.h"
#include "fileserver/custom_qk_server_client_socket.h"
#include "fileserver/file_server.h"
#include "fileserver/packet_reader.h"
#include "game/call_bridge.h"
#include "platform/bitmap.h"
#include "platform/flash/flash_player.h"
#include "platform/flash/websocket.h"

namespace fuzz {
namespace {

// A framing connection that takes every frame and says the hello is fine
// when it starts with 'F'.
class Sink : public fileserver::CCustomQkServerClientSocket {
public:
    using CCustomQkServerClientSocket::CCustomQkServerClientSocket;
    // Reads a 32-bit value and a string into a 128-byte buffer from each frame, so payloads of any
    // length test the reader's bounds.
    void OnPacket(uint8_t, fileserver::PacketReader* reader) override {
        char text[128];
        reader->ReadU32();
        reader->ReadString(text, sizeof text);
    }
    // Looks only at the first byte of the hello.
    bool CheckHello(const uint8_t* first) override { return first[0] == 'F'; }
    // Exposes a single pass of the connection's receive and dispatch work to the fuzz target.
    void RunOnce() { RunPass(); }
};

} // namespace

// The dictionary is cleared at the end, so every input starts from an empty one.
void ResourceDictionary(const uint8_t* data, size_t size) {
    fileserver::ParseResourceDictionary(data, size);
    fileserver::LookupDictionary("a");
    fileserver::ClearResourceDictionary();
}

// Settings are applied only when the text was accepted.
void Settings(const uint8_t* data, size_t size) {
    app::LauncherConfig config;
    if (config.LoadSettingsText(reinterpret_cast<const char*>(data), size))
        config.LoadSettings();
}

// The 8- and 300-byte buffers mean strings come both shorter and longer than the space they are
// read into. The loop reads until nothing is left.
void PacketReaderInput(const uint8_t* data, size_t size) {
    fileserver::PacketReader reader{data, data, data + size};
    char small[8], large[300];
    while (reader.Left() > 0) {
        reader.ReadU32();
        reader.ReadString(small, sizeof small);
        reader.ReadString(large, sizeof large);
    }
}

// The sink owns pair[0]; pair[1] is the fuzzer's end and is closed at the end. The first three
// rounds send half of what is left and the fourth sends the rest: 100 bytes go as 50, 25, 12 and
// 13. After each piece the sink gets two passes, and its replies are drained so the socket buffer
// never fills. The loop stops early once the sink drops the connection.
void Frames(const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    sockaddr_in peer{};
    Sink sink(pair[0], peer);
    sink.SetBlocking(false);
    // Fed in a few reads, so frames split across them too.
    size_t at = 0;
    for (int round = 0; round < 4 && sink.connected; ++round) {
        size_t piece = round == 3 ? size - at : (size - at) / 2;
        if (piece > 0 && ::send(pair[1], data + at, piece, MSG_NOSIGNAL) < 0)
            break;
        at += piece;
        sink.RunOnce();
        sink.RunOnce();
        char drain[4096];
        while (::recv(pair[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(pair[1]);
}

void Png(const uint8_t* data, size_t size) {
    if (auto bitmap = platform::Bitmap::FromPng(data, size))
        bitmap->Premultiplied();
}

void ZipArchive(const uint8_t* data, size_t size) {
    app::MemoryZip zip;
    if (!zip.Open(data, size))
        return;
    std::vector<char> content;
    for (const std::string& name : zip.EntryNames())
        zip.ReadEntry(name, &content);
}

void ExecutableLayout(const uint8_t* data, size_t size) {
    app::ReadImageLayout(data, size);
}

// Tries the input three ways: as an SWF, whose script is parsed when it has one; as raw script
// text; and as a script word expanded with one argument and as a query string.
void Movie(const uint8_t* data, size_t size) {
    platform::SwfMovie movie;
    std::string why;
    if (platform::ParseSwf(data, size, &movie, &why) && movie.hasScript) {
        std::vector<platform::ScriptHandler> handlers;
        platform::ParseMovieScript(movie.script, &handlers, &why);
    }
    // The script alone, as text.
    std::vector<platform::ScriptHandler> handlers;
    platform::ParseMovieScript(std::string(reinterpret_cast<const char*>(data), size), &handlers,
                               &why);
    platform::ScriptContext context;
    context.args = {"a"};
    platform::ExpandScriptWord(std::string(reinterpret_cast<const char*>(data), size), context);
    platform::ParseQueryString(std::string(reinterpret_cast<const char*>(data), size));
}

// Each byte is widened to one wide character, so both parsers see the same text.
void InvokeRequest(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> values;
    game::CallBridge::ParseRequest(std::wstring(text.begin(), text.end()), &values);
    std::string name;
    platform::ParseInvokeXml(text, &name, &values);
}

// What a page sends the socket bridge: the handshake, then frames; the
// frames alone too, so both parsers see every input.
void WebSocketInput(const uint8_t* data, size_t size) {
    namespace ws = platform::websocket;
    ws::UpgradeRequest request;
    size_t at = 0;
    std::string why;
    // The accept key is computed only for a complete handshake.
    if (ws::ParseUpgradeRequest(reinterpret_cast<const char*>(data), size, &request, &at, &why) ==
        ws::Parse::Done)
        ws::AcceptKey(request.key);
    // Frames are parsed from just after the handshake and again from byte 0. When the handshake
    // used no bytes, the two starts are the same, so only one pass is made.
    for (size_t start : {at, size_t{0}}) {
        ws::MessageOrder order;
        // Each frame moves the start forward by the bytes it used. A pass stops at the first frame
        // that is incomplete or bad, or that the message order rejects.
        for (size_t used = 0; start < size; start += used) {
            ws::Frame frame;
            if (ws::ParseClientFrame(data + start, size - start, &frame, &used, &why) !=
                    ws::Parse::Done ||
                !order.Accept(frame))
                break;
        }
        if (at == 0)
            break;
    }
}

} // namespace fuzz
