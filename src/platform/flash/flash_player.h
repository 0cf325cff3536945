#pragma once

// The Flash control of the headless desktop: a small SWF host. It loads a
// movie through the in-memory stream format (a four-byte signature, a
// four-byte length, the movie), checks and reads the SWF, paints its stage
// (background, and what the movie's script draws) into the site window, and
// runs the movie's script: it talks to the local resource server over
// loopback as the Flash player does, raises FSCommand and FlashCall on its
// site, and answers CallFunction with the script's handlers.
//
// It honours the control's contract: Play, Stop, IsPlaying, CallFunction
// (the named function has run when the call returns), DisableLocalSecurity,
// InitNew and Load. Real game movies need a real Flash runtime; this player
// plays the scripted movies of the demo and the tests.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/com.h"
#include "platform/flash/movie_script.h"
#include "platform/flash/swf_movie.h"

namespace platform {

constexpr wchar_t kShockwaveFlashClsid[] = L"{D27CDB6E-AE6D-11CF-96B8-444553540000}";
constexpr int kDispidFSCommand = 150;
constexpr int kDispidFlashCall = 197;
// The in-memory movie's signature, "fUfU" as bytes.
constexpr uint32_t kMovieStreamSignature = 0x55665566;

// The control's members as its dispatch interface names them.
class IShockwaveFlash {
public:
    static constexpr const char* kIid = "IShockwaveFlash";
    virtual ~IShockwaveFlash() = default;
    virtual HRESULT Play() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT IsPlaying(bool* playing) = 0;
    // request: an invoke XML text; E_FAIL when the movie has no such function.
    virtual HRESULT CallFunction(const std::wstring& request, std::wstring* answer) = 0;
    virtual HRESULT DisableLocalSecurity() = 0;
};

class MovieConnection;

class FlashPlayer : public Control, public IShockwaveFlash, public IPersistStreamInit {
public:
    FlashPlayer();
    ~FlashPlayer() override;

    // Every line any movie logs, as it is logged (the simulator prints them).
    static void SetLogSink(std::function<void(const std::string&)> sink);
    // A line for that sink from another Flash control.
    static void LogToSink(const std::string& line);

    // The container's download control (-5512), asked once the control is
    // in its window: 0 when the container does not answer.
    static constexpr int kDispidAmbientDownloadControl = -5512;
    int64_t DownloadControl() const { return downloadControl_; }

    // --- Control ---
    void* QueryInterface(const char* iid) override;
    void Attach(Window& site) override;
    void Detach() override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // --- IShockwaveFlash ---
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT IsPlaying(bool* playing) override;
    HRESULT CallFunction(const std::wstring& request, std::wstring* answer) override;
    HRESULT DisableLocalSecurity() override;

    // --- IPersistStreamInit ---
    HRESULT InitNew() override;
    HRESULT Load(IStream* stream) override;

    // --- what tests look at ---
    bool HasMovie() const { return loaded_; }
    const SwfMovie& Movie() const { return movie_; }
    const std::vector<std::string>& LogLines() const { return log_; }
    const std::map<std::string, std::string>& FlashVars() const { return flashvars_; }
    bool LocalSecurityDisabled() const { return localSecurityDisabled_; }

    // Called by the connection.
    void Log(const std::string& line);
    void OnFileReply(const std::string& path, bool failed, const std::string& content,
                     uint32_t size);

private:
    struct DrawOp {
        enum Kind { Fill, Image, Text, Rect } kind;
        COLORREF color;
        std::string path;
        int x, y;
        std::wstring text;
        int w = 0, h = 0;
    };

    void Reset();
    void Start();
    void Paint();
    void Click(POINT client);
    // Runs every handler of this kind (and name); false when none ran.
    bool RunHandlers(ScriptHandler::Kind kind, const std::string& name, ScriptContext context,
                     POINT point = POINT{});
    void RunStatement(const ScriptLine& line, const ScriptContext& context);
    // The stage's scale and origin inside the client area ("show all").
    void StageMapping(double* scale, int* dx, int* dy) const;

    bool loaded_ = false;
    bool playing_ = false;
    bool started_ = false;
    bool startPending_ = false; // the first frame has yet to run
    bool localSecurityDisabled_ = false;
    int64_t downloadControl_ = 0;
    SwfMovie movie_;
    std::vector<ScriptHandler> handlers_;
    std::map<std::string, std::string> flashvars_;
    std::vector<DrawOp> ops_;
    std::map<std::string, std::shared_ptr<Bitmap>> images_;
    std::vector<std::string> log_;
    std::unique_ptr<MovieConnection> connection_;
    int depth_ = 0; // handlers running inside handlers
};

// Reads a movie in the in-memory stream format; false, with the reason,
// when the stream does not hold a whole one.
bool ReadMovieStream(IStream* stream, std::vector<uint8_t>* bytes, std::string* why);

// The invoke XML of a call: <invoke name="NAME" returntype="xml"><arguments>
// <string>ARG</string>...</arguments></invoke>, every text XML-escaped.
std::string BuildInvokeXml(const std::string& name, const std::vector<std::string>& args);
// The function name and string arguments of an invoke XML; false when it is not one.
bool ParseInvokeXml(const std::string& xml, std::string* name, std::vector<std::string>* args);

} // namespace platform
