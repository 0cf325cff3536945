/*
 * Reads the launcher's INI settings into LauncherConfig's public fields. LoadSettingsFile or
 * LoadSettingsText must run first to fill ini_. LoadSettings then pulls each key of the global
 * section and of the numbered link, menu, gamePic and gamebutton sections through GetInt,
 * GetString and Text. Text passes each value through CutToField so texts fit their field widths,
 * and Count holds each list count to kMostListEntries. Failures other than a missing link list
 * leave a message in error for the caller to show.
 */
#include "app/launcher_config.h"

#include <algorithm>
#include <cstdlib>

namespace app {
namespace {
const char kGlobal[] = "global";
// More links, menus, pictures or buttons than any window can show; a larger
// count is taken as this many.
constexpr int kMostListEntries = 1000;

// A negative count passes through unchanged, and the loops that use it then run zero times.
int Count(int value) {
    return std::min(value, kMostListEntries);
}

// Builds a numbered section or key name, e.g. ("link%d", 3) gives "link3".
std::string Numbered(const char* format, int n) {
    char name[64];
    std::snprintf(name, sizeof name, format, n);
    return name;
}
} // namespace

// Text shorter than width comes back whole; otherwise at most width - 1 bytes are kept, leaving
// room for a terminator. Example: width 4 and "ab" followed by a 3-byte character (5 bytes): cut
// starts at 3, text[3] is a continuation byte, so cut backs off to 2 and "ab" is returned. Text of
// exactly width bytes is cut too, so "abcd" with width 4 gives "abc". Width 0 means no limit.
std::string CutToField(const std::string& text, size_t width) {
    if (width == 0 || text.size() < width)
        return text;
    size_t cut = width - 1;
    // Back off over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// The three flags ask SimpleIni for UTF-8 data, one value per key and no multi-line values.
LauncherConfig::LauncherConfig() : ini_(true, false, false) {}

bool LauncherConfig::LoadSettingsFile(const std::string& entry) {
    std::vector<char> bytes;
    if (!ReadEntry(entry, &bytes)) {
        error = SettingsError{L"读取ini文件失败", kStartupFailedCaption};
        return false;
    }
    // The size is passed explicitly, so the bytes need not end in a terminator.
    if (!LoadSettingsText(bytes.data(), bytes.size())) {
        error = SettingsError{L"装载ini文件失败", kStartupFailedCaption};
        return false;
    }
    return true;
}

bool LauncherConfig::LoadSettingsText(const char* data, size_t size) {
    ini_.SetUnicode(true);
    // LoadData reports errors as negative codes; every non-negative result counts as loaded.
    return ini_.LoadData(data, size) >= 0;
}

std::string LauncherConfig::GetString(const char* section, const char* key,
                                      const char* fallback) const {
    // Asking with a null default tells a missing key from an empty one: an empty value in the file
    // comes back empty, not as fallback.
    const char* value = ini_.GetValue(section, key, nullptr);
    return value ? value : fallback;
}

int LauncherConfig::GetInt(const char* section, const char* key, int fallback) const {
    const char* value = ini_.GetValue(section, key, nullptr);
    // atoi reads a leading decimal number, so "12px" gives 12 and a present but non-numeric value
    // gives 0, not fallback.
    return value ? std::atoi(value) : fallback;
}

std::string LauncherConfig::Text(const char* section, const char* key, const char* fallback,
                                 size_t width) const {
    // The fallback is cut as well, so a default longer than the field is shortened too.
    return CutToField(GetString(section, key, fallback), width);
}

// Reads in a fixed order and stops at the first failure. On an aesKey of the wrong length, fields
// read before it hold new values, links is already empty, and later fields and the other lists
// keep what they held. When linkCount is below 1, everything up to the tips is set but no list
// after it is rebuilt.
bool LauncherConfig::LoadSettings() {
    gameheader = Text(kGlobal, "gameheader", "", 64);
    links.clear();
    // Read here, though the link sections are read only after the aesKey and count checks below.
    linkCount = Count(GetInt(kGlobal, "linkCount", 0));
    left = GetInt(kGlobal, "left", 0);
    right = GetInt(kGlobal, "right", 0);
    top = GetInt(kGlobal, "top", 0);
    bottom = GetInt(kGlobal, "bottom", 0);
    topLeftImage = GetInt(kGlobal, "topLeftImage", 0);
    topRightImage = GetInt(kGlobal, "topRightImage", 0);
    bottomLeftImage = GetInt(kGlobal, "bottomLeftImage", 0);
    bottomRight = GetInt(kGlobal, "bottomRight", 0);
    topImage = GetInt(kGlobal, "topImage", 0);
    leftImage = GetInt(kGlobal, "leftImage", 0);
    htmlHeadHeight = GetInt(kGlobal, "htmlHeadHeight", 0);
    minGameWidth = GetInt(kGlobal, "minGameWidth", 800);
    minGameHeight = GetInt(kGlobal, "minGameHeight", 600);
    loginWidth = GetInt(kGlobal, "loginWidth", 800);
    loginHeight = GetInt(kGlobal, "loginHeight", 600);

    edgeImages.clear();
    // Keys edgeImage1 to edgeImage8, each 9 when absent.
    for (int n = 1; n <= 8; ++n)
        edgeImages.push_back(GetInt(kGlobal, Numbered("edgeImage%d", n).c_str(), 9));

    // 16777215 is 0xFFFFFF, the same default as GameButtonEntry::color; the int is cast to the
    // colour type unchanged.
    titleColor = static_cast<platform::COLORREF>(GetInt(kGlobal, "titleColor", 16777215));
    loginCenterColor =
        static_cast<platform::COLORREF>(GetInt(kGlobal, "loginCenterColor", 16777215));
    title = Text(kGlobal, "title", "", 128);
    firstUrl = Text(kGlobal, "firstUrl", "", 128);
    // Flags are on for any value of 1 or more; 0, negatives and non-numbers leave them off.
    BoRegedit = GetInt(kGlobal, "BoRegedit", 0) >= 1;
    BoLihk = GetInt(kGlobal, "BoLihk", 0) >= 1;
    notityTitle = Text(kGlobal, "notityTitle", "", 64);
    notifyCloseTitle = Text(kGlobal, "notifyCloseTitle", "", 64);
    initname = Text(kGlobal, "initname", "", 64);
    // Width counts the terminator, so this list keeps at most 47 bytes.
    suffix = Text(kGlobal, "suffix", "cbp,swf,zip,txt,dat", 48);
    from = Text(kGlobal, "from", "", 64);
    ipEchoUrl = Text(kGlobal, "ipEchoUrl", "", 256);
    clearFlashTitle = Text(kGlobal, "clearFlashTitle", "", 64);
    clearFlashMsg = Text(kGlobal, "clearFlashMsg", "", 128);
    closeMsg = Text(kGlobal, "closeMsg", "", 64);
    versionUrl = Text(kGlobal, "versionUrl", "", 128);
    exeUrl = Text(kGlobal, "exeUrl", "", 128);
    server = Text(kGlobal, "server", "", 64);
    version = Text(kGlobal, "version", "", 64);
    spid = Text(kGlobal, "spid", "tmvk_pel", 20);
    loginPhpName = Text(kGlobal, "loginPhpName", "login.php", 32);
    gameClientPhpName = Text(kGlobal, "gameClientPhpName", "game_client.php", 32);
    hashkey = Text(kGlobal, "hashkey", "hashkey.txt", 32);
    hashdicttxt = Text(kGlobal, "hashdicttxt", "hashdict.txt", 32);
    hashdictzip = Text(kGlobal, "hashdictzip", "hashdict.zip", 32);
    BoPlaySwf = GetInt(kGlobal, "BoPlaySwf", 0) >= 1;
    swf = Text(kGlobal, "swf", "GameFrame.dat", 32);

    aesKey = Text(kGlobal, "aesKey", "PQRtestBlobK.cfg", 32);
    // Checked after cutting to 31 bytes, so only a value of exactly 16 bytes passes; values of 17
    // bytes or more fail.
    if (aesKey.size() != 16) {
        error = SettingsError{L"len error", L"load fail"};
        return false;
    }

    port = GetInt(kGlobal, "port", 80);
    menuCount = Count(GetInt(kGlobal, "menuCount", 0));
    logintexts = Text(kGlobal, "logintexts", "", 64);
    loginTextX = GetInt(kGlobal, "loginTextX", 0);
    loginTextY = GetInt(kGlobal, "loginTextY", 0);
    logx = GetInt(kGlobal, "logx", 0);
    logy = GetInt(kGlobal, "logy", 0);
    titlex = GetInt(kGlobal, "titlex", 0);
    titley = GetInt(kGlobal, "titley", 0);
    titleWidth = GetInt(kGlobal, "titleWidth", 0);
    titleHeight = GetInt(kGlobal, "titleHeight", 0);
    force = GetInt(kGlobal, "force", 0);
    connectPort = GetInt(kGlobal, "connectPort", 0);

    tipMessages.clear();
    // Keys tipmsg1 to tipmsg5, read whole with GetString, not cut; the loading window uses the
    // first three.
    for (int n = 1; n <= 5; ++n)
        tipMessages.push_back(GetString(kGlobal, Numbered("tipmsg%d", n).c_str(), ""));

    // Returns without setting error, so error keeps whatever it held before.
    if (linkCount < 1)
        return false;
    for (int n = 1; n <= linkCount; ++n) {
        std::string s = Numbered("link%d", n);
        LinkEntry e;
        // A missing url becomes "_blank", the same as LinkEntry's default.
        e.url = Text(s.c_str(), "url", "_blank", 256);
        e.x = GetInt(s.c_str(), "x", 0);
        e.y = GetInt(s.c_str(), "y", 0);
        e.width = GetInt(s.c_str(), "width", 0);
        e.height = GetInt(s.c_str(), "height", 0);
        e.type = GetInt(s.c_str(), "type", 0);
        links.push_back(e);
    }
    menus.clear();
    for (int n = 1; n <= menuCount; ++n) {
        std::string s = Numbered("menu%d", n);
        menus.push_back(MenuEntry{Text(s.c_str(), "title", "", 32), GetInt(s.c_str(), "type", 0)});
    }
    gamePics.clear();
    // The loading window needs at least 19 of these entries; it reads entries 16 to 18.
    picCount = Count(GetInt(kGlobal, "picCount", 0));
    for (int n = 1; n <= picCount; ++n) {
        std::string s = Numbered("gamePic%d", n);
        gamePics.push_back(
            GamePicEntry{GetInt(s.c_str(), "x", 0), GetInt(s.c_str(), "y", 0),
                         GetInt(s.c_str(), "width", 0), GetInt(s.c_str(), "height", 0),
                         GetInt(s.c_str(), "interval", 0), GetInt(s.c_str(), "count", 0)});
    }
    gameButtonCount = Count(GetInt(kGlobal, "gameButtonCount", 0));
    gameButtons.clear();
    for (int n = 1; n <= gameButtonCount; ++n) {
        std::string s = Numbered("gamebutton%d", n);
        GameButtonEntry e;
        e.x = GetInt(s.c_str(), "x", 0);
        e.y = GetInt(s.c_str(), "y", 0);
        e.type = GetInt(s.c_str(), "type", 0);
        e.image = GetInt(s.c_str(), "image", 0);
        e.title = Text(s.c_str(), "title", "", 32);
        e.url = Text(s.c_str(), "url", "", 256);
        e.tips = Text(s.c_str(), "tips", "", 32);
        e.color = static_cast<platform::COLORREF>(GetInt(s.c_str(), "color", 16777215));
        gameButtons.push_back(e);
    }
    return true;
}

} // namespace app
