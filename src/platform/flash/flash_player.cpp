#include "platform/flash/flash_player.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <tinyxml.h>

#include "platform/desktop.h"
#include "platform/flash/movie_connection.h"
#include "platform/text.h"

namespace platform {
namespace {

std::mutex g_sinkLock;
std::function<void(const std::string&)> g_sink;

constexpr size_t kMaxLogLines = 1000;
constexpr int kMaxDepth = 16;
constexpr size_t kReadChunk = 1 << 16;

bool ParseColor(const std::string& hex, COLORREF* color) {
    if (hex.size() != 6)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(hex.c_str(), &end, 16);
    if (*end)
        return false;
    *color = RGB(static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                 static_cast<int>(v & 0xFF));
    return true;
}

} // namespace

std::string BuildInvokeXml(const std::string& name, const std::vector<std::string>& args) {
    std::string xml =
        "<invoke name=\"" + text::XmlEscape(name) + "\" returntype=\"xml\"><arguments>";
    for (const std::string& a : args)
        xml += "<string>" + text::XmlEscape(a) + "</string>";
    return xml + "</arguments></invoke>";
}

bool ParseInvokeXml(const std::string& xml, std::string* name, std::vector<std::string>* args) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return false;
    TiXmlElement* invoke = doc.FirstChildElement("invoke");
    if (!invoke || !invoke->Attribute("name"))
        return false;
    *name = invoke->Attribute("name");
    args->clear();
    if (TiXmlElement* arguments = invoke->FirstChildElement("arguments"))
        for (TiXmlElement* s = arguments->FirstChildElement(); s; s = s->NextSiblingElement()) {
            const char* text = s->GetText();
            args->push_back(text ? text : "");
        }
    return true;
}

FlashPlayer::FlashPlayer() = default;

FlashPlayer::~FlashPlayer() {
    connection_.reset();
}

void FlashPlayer::SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

void FlashPlayer::LogToSink(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink)
        g_sink(line);
}

void FlashPlayer::Log(const std::string& line) {
    if (log_.size() >= kMaxLogLines)
        log_.erase(log_.begin());
    log_.push_back(line);
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink)
        g_sink(line);
}

void* FlashPlayer::QueryInterface(const char* iid) {
    std::string id = iid ? iid : "";
    if (id == IShockwaveFlash::kIid)
        return static_cast<IShockwaveFlash*>(this);
    if (id == IPersistStreamInit::kIid)
        return static_cast<IPersistStreamInit*>(this);
    return nullptr;
}

void FlashPlayer::Attach(Window& site) {
    Control::Attach(site);
    if (Window* container = site.GetParent())
        container->OnAmbientProperty(site.GetDlgCtrlID(), kDispidAmbientDownloadControl,
                                     &downloadControl_);
}

void FlashPlayer::Detach() {
    connection_.reset();
    Control::Detach();
}

// --- persistence ------------------------------------------------------------------

void FlashPlayer::Reset() {
    connection_.reset();
    loaded_ = playing_ = started_ = startPending_ = false;
    movie_ = SwfMovie{};
    handlers_.clear();
    ops_.clear();
    images_.clear();
    if (site_)
        site_->Invalidate(TRUE);
}

HRESULT FlashPlayer::InitNew() {
    Reset();
    return S_OK;
}

// The movie arrives as the signature, its length, then the bytes: two
// four-byte reads and the movie read in pieces until it is complete or the
// stream has no more.
bool ReadMovieStream(IStream* stream, std::vector<uint8_t>* bytes, std::string* why) {
    uint8_t word[4];
    if (stream->Read(word, 4, nullptr) != S_OK ||
        (word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24)) !=
            kMovieStreamSignature) {
        *why = "the stream is not an in-memory movie";
        return false;
    }
    if (stream->Read(word, 4, nullptr) != S_OK) {
        *why = "the stream has no length";
        return false;
    }
    uint32_t length =
        word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24);
    if (length > kMaxMovieBytes) {
        *why = std::to_string(length) + " bytes is more than a movie may have";
        return false;
    }
    bytes->clear();
    bytes->reserve(std::min<size_t>(length, 16u << 20)); // grows as data really comes
    std::vector<uint8_t> chunk(kReadChunk);
    while (bytes->size() < length) {
        ULONG want = static_cast<ULONG>(std::min<size_t>(kReadChunk, length - bytes->size()));
        ULONG got = 0;
        HRESULT hr = stream->Read(chunk.data(), want, &got);
        if (hr != S_OK || got == 0 || got > want)
            break;
        bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + got);
    }
    if (bytes->size() != length) {
        *why = "the stream ended after " + std::to_string(bytes->size()) + " of " +
               std::to_string(length) + " bytes";
        return false;
    }
    return true;
}

HRESULT FlashPlayer::Load(IStream* stream) {
    Reset();
    if (!stream)
        return E_POINTER;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadMovieStream(stream, &bytes, &why)) {
        Log("movie refused: " + why);
        return E_FAIL;
    }
    if (!ParseSwf(bytes.data(), bytes.size(), &movie_, &why)) {
        movie_ = SwfMovie{};
        Log("movie refused: " + why);
        return E_FAIL;
    }
    if (movie_.hasScript && !ParseMovieScript(movie_.script, &handlers_, &why)) {
        handlers_.clear();
        Log("movie script refused: " + why);
    }
    loaded_ = true;
    if (site_)
        site_->Invalidate(TRUE);
    return S_OK;
}

// --- the control's members ---------------------------------------------------------------

// The first frame plays on the next turn of the loop, as a player's frames
// do: the host finishes what it was doing before the movie's start runs.
HRESULT FlashPlayer::Play() {
    playing_ = true;
    if (loaded_ && !started_ && site_) {
        started_ = true;
        startPending_ = true;
        WindowHandle site = site_->Handle();
        Desktop::Get().PostTask([site, this] {
            Window* w = Desktop::Get().FromHandle(site);
            if (w && w->GetControlUnknown() == this)
                Start();
        });
    }
    return S_OK;
}

// The first frame runs once; a call that comes before it waits for it.
void FlashPlayer::Start() {
    if (!startPending_ || !playing_)
        return;
    startPending_ = false;
    RunHandlers(ScriptHandler::Start, "", ScriptContext{});
}

HRESULT FlashPlayer::Stop() {
    playing_ = false;
    return S_OK;
}

HRESULT FlashPlayer::IsPlaying(bool* playing) {
    if (!playing)
        return E_POINTER;
    *playing = playing_;
    return S_OK;
}

HRESULT FlashPlayer::DisableLocalSecurity() {
    localSecurityDisabled_ = true;
    return S_OK;
}

// The start-up call hands the game parameters over; the movie keeps them as
// its flash variables.
HRESULT FlashPlayer::CallFunction(const std::wstring& request, std::wstring* answer) {
    if (!loaded_)
        return E_FAIL;
    std::string name;
    std::vector<std::string> args;
    if (!ParseInvokeXml(text::WideToUtf8(request), &name, &args)) {
        Log("call refused: not an invoke request");
        return E_FAIL;
    }
    Start();
    if (!site_)
        return E_FAIL;
    bool known = false;
    if (name == "_InitGameParams" && !args.empty()) {
        flashvars_ = ParseQueryString(args[0]);
        known = true;
    }
    ScriptContext context;
    context.args = args;
    if (RunHandlers(ScriptHandler::Call, name, context))
        known = true;
    if (!known)
        return E_FAIL;
    if (answer)
        *answer = L"<undefined/>";
    return S_OK;
}

// --- the script -------------------------------------------------------------------

bool FlashPlayer::RunHandlers(ScriptHandler::Kind kind, const std::string& name,
                              ScriptContext context, POINT point) {
    if (depth_ >= kMaxDepth) {
        Log("script: handlers nest too deep; this one does not run");
        return false;
    }
    context.flashvars = &flashvars_;
    WindowHandle site = site_ ? site_->Handle() : WindowHandle{};
    bool ran = false;
    ++depth_;
    // The handlers may change while they run (nothing replaces them, but a
    // host may destroy the control): work on a copy and stop when the site goes.
    std::vector<ScriptHandler> handlers = handlers_;
    for (const ScriptHandler& h : handlers) {
        if (h.kind != kind)
            continue;
        if ((kind == ScriptHandler::Call || kind == ScriptHandler::Reply ||
             kind == ScriptHandler::Fail) &&
            h.name != name)
            continue;
        if (kind == ScriptHandler::Click && !h.area.Contains(point))
            continue;
        ran = true;
        for (const ScriptLine& line : h.body) {
            RunStatement(line, context);
            if (!site_ || Desktop::Get().FromHandle(site) != site_) {
                --depth_;
                return ran;
            }
        }
    }
    --depth_;
    return ran;
}

void FlashPlayer::RunStatement(const ScriptLine& line, const ScriptContext& context) {
    std::vector<std::string> w;
    for (const std::string& word : line.words)
        w.push_back(ExpandScriptWord(word, context));
    const std::string& verb = w[0];
    auto number = [&](const std::string& s, int* out) {
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end || v < -100000 || v > 100000) {
            Log("script line " + std::to_string(line.number) + ": '" + s + "' is not a number");
            return false;
        }
        *out = static_cast<int>(v);
        return true;
    };
    if (verb == "log") {
        Log(w[1]);
    } else if (verb == "connect") {
        int port = 0;
        if (!number(w[2], &port))
            return;
        connection_.reset();
        connection_ = MovieConnection::Open(this, w[1], port);
    } else if (verb == "addresses" || verb == "request") {
        if (!connection_) {
            Log("script line " + std::to_string(line.number) + ": not connected");
            return;
        }
        if (verb == "addresses") {
            connection_->SetAddresses(w[1], w[2]);
        } else {
            int a = 0, b = 0;
            if (w.size() > 2 && (!number(w[2], &a) || (w.size() > 3 && !number(w[3], &b))))
                return;
            connection_->Request(w[1], static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        }
    } else if (verb == "draw") {
        int x, y;
        if (!number(w[2], &x) || !number(w[3], &y))
            return;
        if (!images_.count(w[1])) {
            Log("draw: " + w[1] + " has not arrived as an image");
            return;
        }
        ops_.push_back(DrawOp{DrawOp::Image, 0, w[1], x, y, {}});
    } else if (verb == "text") {
        int x, y;
        COLORREF color = RGB(0, 0, 0);
        if (!number(w[1], &x) || !number(w[2], &y))
            return;
        if (w.size() > 4 && !ParseColor(w[4], &color)) {
            Log("text: '" + w[4] + "' is not a colour RRGGBB");
            return;
        }
        ops_.push_back(DrawOp{DrawOp::Text, color, {}, x, y, text::Utf8ToWide(w[3])});
    } else if (verb == "fill") {
        COLORREF color;
        if (!ParseColor(w[1], &color)) {
            Log("fill: '" + w[1] + "' is not a colour RRGGBB");
            return;
        }
        ops_.clear(); // everything so far is painted over
        ops_.push_back(DrawOp{DrawOp::Fill, color, {}, 0, 0, {}});
    } else if (verb == "rect") {
        int x, y, rw, rh;
        COLORREF color;
        if (!number(w[1], &x) || !number(w[2], &y) || !number(w[3], &rw) || !number(w[4], &rh))
            return;
        if (!ParseColor(w[5], &color)) {
            Log("rect: '" + w[5] + "' is not a colour RRGGBB");
            return;
        }
        DrawOp op{DrawOp::Rect, color, {}, x, y, {}};
        op.w = rw;
        op.h = rh;
        ops_.push_back(op);
    } else if (verb == "call") {
        std::vector<std::string> args(w.begin() + 2, w.end());
        if (site_)
            site_->FireControlEvent(kDispidFlashCall,
                                    {text::Utf8ToWide(BuildInvokeXml(w[1], args))});
        return;
    } else if (verb == "fscommand") {
        if (site_)
            site_->FireControlEvent(kDispidFSCommand, {text::Utf8ToWide(w[1]),
                                                       text::Utf8ToWide(w.size() > 2 ? w[2] : "")});
        return;
    }
    if (site_ && (verb == "draw" || verb == "text" || verb == "fill" || verb == "rect"))
        site_->Invalidate(TRUE);
}

void FlashPlayer::OnFileReply(const std::string& path, bool failed, const std::string& content,
                              uint32_t size) {
    if (!failed) {
        auto image = Bitmap::FromPng(content.data(), content.size());
        if (image)
            images_[path] = std::shared_ptr<Bitmap>(std::move(image));
    }
    ScriptContext context;
    context.size = std::to_string(size);
    context.failed = failed ? "1" : "0";
    RunHandlers(failed ? ScriptHandler::Fail : ScriptHandler::Reply, path, context);
}

// --- the stage --------------------------------------------------------------------

void FlashPlayer::StageMapping(double* scale, int* dx, int* dy) const {
    RECT client = site_->GetClientRect();
    *scale = 1;
    *dx = *dy = 0;
    if (movie_.width <= 0 || movie_.height <= 0)
        return;
    *scale = std::min(static_cast<double>(client.Width()) / movie_.width,
                      static_cast<double>(client.Height()) / movie_.height);
    *dx = static_cast<int>(std::lround((client.Width() - movie_.width * *scale) / 2));
    *dy = static_cast<int>(std::lround((client.Height() - movie_.height * *scale) / 2));
}

void FlashPlayer::Paint() {
    Canvas* dc = site_->BeginPaint();
    if (!dc)
        return;
    RECT client = site_->GetClientRect();
    dc->FillRect(client, loaded_ ? movie_.background : RGB(255, 255, 255));
    if (!loaded_)
        return;
    double scale;
    int dx, dy;
    StageMapping(&scale, &dx, &dy);
    auto X = [&](int x) { return dx + static_cast<int>(std::lround(x * scale)); };
    auto Y = [&](int y) { return dy + static_cast<int>(std::lround(y * scale)); };
    for (const DrawOp& op : ops_) {
        switch (op.kind) {
        case DrawOp::Fill:
            dc->FillRect(RECT{X(0), Y(0), X(movie_.width), Y(movie_.height)}, op.color);
            break;
        case DrawOp::Image: {
            const Bitmap& image = *images_[op.path];
            dc->DrawImage(image, X(op.x), Y(op.y), X(op.x + image.Width()) - X(op.x),
                          Y(op.y + image.Height()) - Y(op.y));
            break;
        }
        case DrawOp::Rect:
            dc->FillRect(RECT{X(op.x), Y(op.y), X(op.x + op.w), Y(op.y + op.h)}, op.color);
            break;
        case DrawOp::Text:
            dc->SetBkMode(TRANSPARENT);
            dc->SetTextColor(op.color);
            dc->TextOut(X(op.x), Y(op.y), op.text);
            break;
        }
    }
}

void FlashPlayer::Click(POINT p) {
    if (!loaded_ || !playing_)
        return;
    double scale;
    int dx, dy;
    StageMapping(&scale, &dx, &dy);
    if (scale <= 0)
        return;
    POINT stage{static_cast<int>(std::floor((p.x - dx) / scale)),
                static_cast<int>(std::floor((p.y - dy) / scale))};
    RunHandlers(ScriptHandler::Click, "", ScriptContext{}, stage);
}

bool FlashPlayer::HandleMessage(UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
    switch (message) {
    case WM_ERASEBKGND:
        *result = TRUE; // the paint covers everything
        return true;
    case WM_PAINT:
        Paint();
        *result = 0;
        return true;
    case WM_LBUTTONUP:
        Click(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        *result = 0;
        return true;
    case WM_DESTROY:
        connection_.reset();
        return false;
    default:
        return false;
    }
}

} // namespace platform
