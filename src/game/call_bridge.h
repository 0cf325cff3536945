#pragma once

// The call bridge between the game movie and the launcher. The movie calls
// its container function JsCallClient with string arguments; the first is a
// command code, the rest its parameters, and the window that owns the
// bridge supplies what each code does. The launcher calls the movie's
// _InitGameParams once (code 0) and ClientCallJs for every notification.
//
//   <invoke name="JsCallClient" returntype="xml"><arguments>
//     <string>6</string><string>S1</string></arguments></invoke>

#include <cstdarg>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {
class Window;
}

namespace game {

class CShockwaveFlash;

class CallBridge {
public:
    using Command = std::function<void(const std::vector<std::string>& params)>;

    // At most this many argument texts are taken from a request, code included.
    static constexpr size_t kMaxValues = 8;
    // A request whose OEM text needs more bytes (terminator included) is ignored.
    static constexpr size_t kMaxRequestBytes = 1024;
    // Formatted notification arguments are cut to this many characters.
    static constexpr size_t kMaxFormatted = 63;
    // A longer outgoing request is refused with "Call Param too long".
    static constexpr size_t kMaxOutgoing = 65536;

    explicit CallBridge(platform::Window* owner = nullptr);

    // What a code does; codes 4, 6, 8 and 10 run only with a parameter.
    void SetCommand(int code, Command command) { commands_[code] = std::move(command); }
    void SetFlash(CShockwaveFlash* flash) { flash_ = flash; }

    // The FlashCall handler: runs the command of a JsCallClient request.
    void OnJsCallClient(const std::wstring& request);

    // Code 0 sends `format` itself as the one argument of _InitGameParams;
    // other codes format the values (at most 63 characters), split the text
    // at every comma and send the pieces after the code to ClientCallJs.
    void SendToMovie(int code, const char* format, ...);
    // Sends "x,y" with the code; nothing when y is negative.
    void SendPointToMovie(int code, int x, int y);

    // The values of a JsCallClient request (at most 8, empty ones skipped);
    // false when the request is to be ignored.
    static bool ParseRequest(const std::wstring& request, std::vector<std::string>* values);
    // The outgoing request for a code and its already formatted argument text.
    static std::string BuildRequest(int code, const std::string& text);

private:
    void Send(const std::string& request);

    platform::Window* owner_;
    CShockwaveFlash* flash_ = nullptr;
    std::map<int, Command> commands_;
};

} // namespace game
