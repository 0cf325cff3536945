// The call bridge: requests from the movie, notifications to it.

#include <gtest/gtest.h>

#include <tinyxml.h>

#include "game/call_bridge.h"

using namespace game;

namespace {

// An empty value becomes a self-closing <string/>. The result is widened byte by byte, so only
// ASCII text survives unchanged.
std::wstring Request(const std::string& name, const std::vector<std::string>& strings) {
    std::string xml = "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>";
    for (const std::string& s : strings)
        xml += s.empty() ? "<string/>" : "<string>" + s + "</string>";
    xml += "</arguments></invoke>";
    return std::wstring(xml.begin(), xml.end());
}

} // namespace

// Command names are matched case-sensitively. The first string is the code, and at most seven of
// the following strings become parameters.
TEST(CallBridge, RequestsRunTheirCommandWithAtMostSevenParameters) {
    struct Case {
        const char* name;
        std::wstring request;
        std::string expected; // "code: params" or "" for nothing run
    };
    std::vector<std::string> ten = {"5", "a", "b", "c", "d", "e", "f", "g", "h", "i"};
    // Ten strings run code 5 with a to g, dropping h and i. An empty first string is skipped, so
    // "7" becomes the code. A non-number code becomes 0. Code 4 with no parameter runs nothing,
    // and a 1100-character value refuses the whole request.
    const std::vector<Case> cases = {
        {"title", Request("JsCallClient", {"6", "S1"}), "6: S1"},
        {"small letters", Request("jscallclient", {"6", "S1"}), ""},
        {"ten strings", Request("JsCallClient", ten), "5: a b c d e f g"},
        {"empty string skipped", Request("JsCallClient", {"", "7"}), "7:"},
        {"code needing a parameter", Request("JsCallClient", {"4"}), ""},
        {"non-number code", Request("JsCallClient", {"x"}), "0:"},
        {"no strings", Request("JsCallClient", {}), ""},
        {"not XML", L"<invoke name=\"JsCallClient\"", ""},
        {"no arguments", L"<invoke name=\"JsCallClient\"/>", ""},
        {"another root",
         L"<call name=\"JsCallClient\"><arguments><string>7</string>"
         L"</arguments></call>",
         ""},
        {"too long", Request("JsCallClient", {"5", std::string(1100, 'x')}), ""},
        {"ampersand", Request("JsCallClient", {"5", "a&amp;b"}), "5: a&b"},
    };
    for (const Case& c : cases) {
        // A fresh bridge per case keeps the commands and state of one case out of the next.
        CallBridge bridge;
        std::string ran;
        // Each registered command records its own code and its parameters joined by spaces. An
        // unregistered code leaves ran empty.
        for (int code : {0, 4, 5, 6, 7})
            bridge.SetCommand(code, [&ran, code](const std::vector<std::string>& params) {
                ran = std::to_string(code) + ":";
                for (const std::string& p : params)
                    ran += " " + p;
            });
        bridge.OnJsCallClient(c.request);
        EXPECT_EQ(ran, c.expected) << c.name;
    }
}

TEST(CallBridge, NotificationsAreBuiltCutAndSplitAsTheMovieReadsThem) {
    // The text after the code is split at commas, and each piece becomes its own string element.
    EXPECT_EQ(CallBridge::BuildRequest(2, "100,200"),
              "<invoke name=\"ClientCallJs\"><arguments><string>2</string><string>100</string>"
              "<string>200</string></arguments></invoke>");
    // Empty pieces vanish; at most eight pieces follow the code.
    EXPECT_EQ(CallBridge::BuildRequest(5, ",a,,b,"),
              "<invoke name=\"ClientCallJs\"><arguments><string>5</string><string>a</string>"
              "<string>b</string></arguments></invoke>");
    // With ten pieces only the first eight are sent, so 8 appears and 9 does not.
    std::string many = CallBridge::BuildRequest(5, "1,2,3,4,5,6,7,8,9,10");
    EXPECT_NE(many.find("<string>8</string>"), std::string::npos);
    EXPECT_EQ(many.find("<string>9</string>"), std::string::npos);
    // The start-up call carries the game parameters whole, commas and all.
    std::string init = CallBridge::BuildRequest(0, "a=1&b=<2>,\"3'");
    EXPECT_EQ(init.rfind("<invoke name=\"_InitGameParams\"><arguments><string>", 0), 0u);

    // Markup characters arrive unchanged after the movie's XML decoding.
    TiXmlDocument doc;
    doc.Parse(init.c_str());
    ASSERT_FALSE(doc.Error());
    const char* text = doc.FirstChildElement("invoke")
                           ->FirstChildElement("arguments")
                           ->FirstChildElement()
                           ->GetText();
    EXPECT_STREQ(text, "a=1&b=<2>,\"3'");
}
