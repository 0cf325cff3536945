/*
 * Carries calls between the game movie and its owner window in the Flash control's XML call
 * format. Incoming requests are parsed by ParseRequest into a code and parameters, checked against
 * the codes that need a parameter, and handed to the Command stored for that code. Outgoing
 * notifications are formatted by SendToMovie, built into invoke XML by BuildRequest and passed by
 * Send to the control given to SetFlash; nothing goes out until that control exists as a window.
 */
#include "game/call_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <tinyxml.h>

#include "app/config_package.h"
#include "game/shockwave_flash.h"
#include "platform/desktop.h"
#include "platform/flash/flash_runtime.h"
#include "platform/text.h"

namespace game {

using namespace platform;

namespace {

// The codes whose commands read params[0]; OnJsCallClient drops such a request when it carries
// only the code, so those commands may index the first parameter unchecked.
bool NeedsParameter(int code) {
    return code == 4 || code == 6 || code == 8 || code == 10;
}

} // namespace

// A Flash control in a web page can only hear the movie's calls to
// functions it was told about.
CallBridge::CallBridge(Window* owner) : owner_(owner) {
    AddFlashContainerFunction("JsCallClient");
}

bool CallBridge::ParseRequest(const std::wstring& request, std::vector<std::string>* values) {
    values->clear();
    char buffer[kMaxRequestBytes];
    // A request that does not fit the 1024-byte buffer is ignored rather than cut.
    if (!app::WideToOem(request, buffer, sizeof buffer))
        return false;
    TiXmlDocument doc;
    doc.Parse(buffer);
    if (doc.Error())
        return false;
    TiXmlElement* invoke = doc.FirstChildElement("invoke");
    if (!invoke)
        return false;
    const char* name = invoke->Attribute("name");
    if (!name || std::string(name) != "JsCallClient")
        return false;
    TiXmlElement* arguments = invoke->FirstChildElement("arguments");
    if (!arguments)
        return false;
    // Only string arguments count and at most eight are kept; a string element with no text adds
    // nothing, so the later values move up.
    for (TiXmlElement* s = arguments->FirstChildElement("string"); s && values->size() < kMaxValues;
         s = s->NextSiblingElement("string")) {
        const TiXmlNode* text = s->FirstChild();
        if (text)
            values->push_back(text->Value());
    }
    return !values->empty();
}

void CallBridge::OnJsCallClient(const std::wstring& request) {
    std::vector<std::string> values;
    if (!ParseRequest(request, &values))
        return;
    // A code that is not a number reads as 0 through atoi; a code with no stored command, or an
    // empty one, does nothing.
    int code = std::atoi(values[0].c_str());
    std::vector<std::string> params(values.begin() + 1, values.end());
    if (NeedsParameter(code) && params.empty())
        return;
    auto it = commands_.find(code);
    if (it != commands_.end() && it->second)
        it->second(params);
}

std::string CallBridge::BuildRequest(int code, const std::string& text) {
    std::string request;
    if (code == 0) {
        request = "<invoke name=\"_InitGameParams\"><arguments>";
        request += "<string>" + platform::text::XmlEscape(text) + "</string>";
    } else {
        request = "<invoke name=\"ClientCallJs\"><arguments>";
        request += "<string>" + std::to_string(code) + "</string>";
        // Empty pieces between commas, and at either end, vanish.
        size_t pieces = 0, at = 0;
        // Example: the text "a,,b," gives the pieces "a" and "b", and an empty text sends only the
        // code. At most eight pieces follow the code.
        while (at <= text.size() && pieces < kMaxValues) {
            size_t comma = text.find(',', at);
            if (comma == std::string::npos)
                comma = text.size();
            if (comma > at) {
                request += "<string>" + platform::text::XmlEscape(text.substr(at, comma - at)) +
                           "</string>";
                ++pieces;
            }
            at = comma + 1;
        }
    }
    return request + "</arguments></invoke>";
}

void CallBridge::SendToMovie(int code, const char* format, ...) {
    std::string text;
    if (code == 0) {
        text = format ? format : "";
    } else if (format) {
        char formatted[kMaxFormatted + 1];
        va_list values;
        va_start(values, format);
        // vsnprintf cuts the text at 63 characters and terminates it; a null format with a
        // non-zero code sends the code alone.
        std::vsnprintf(formatted, sizeof formatted, format, values);
        va_end(values);
        text = formatted;
    }
    Send(BuildRequest(code, text));
}

void CallBridge::SendPointToMovie(int code, int x, int y) {
    if (y >= 0)
        SendToMovie(code, "%d,%d", x, y);
}

void CallBridge::Send(const std::string& request) {
    if (request.size() >= kMaxOutgoing) {
        MessageBox(owner_, L"Call Param too long", L"", MB_OK);
        return;
    }
    if (flash_ && flash_->IsWindow())
        flash_->CallFunction(text::AnsiToWide(request)); // the answer is not used
}

} // namespace game
