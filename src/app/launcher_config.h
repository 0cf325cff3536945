#pragma once

// Every setting of the launcher, read once from the package's
// config/cg.txt (INI, UTF-8) into one record that is never changed after.
// Texts are kept as the file's UTF-8 bytes, cut to their field's width.

#include <string>
#include <vector>

#include <SimpleIni.h>

#include "app/config_package.h"
#include "platform/types.h"

namespace app {

struct LinkEntry {
    std::string url = "_blank";
    int x = 0, y = 0, width = 0, height = 0, type = 0;
};

struct MenuEntry {
    std::string title;
    int type = 0;
};

struct GamePicEntry {
    int x = 0, y = 0, width = 0, height = 0, interval = 0, count = 0;
};

struct GameButtonEntry {
    int x = 0, y = 0, type = 0, image = 0;
    platform::COLORREF color = 16777215;
    std::string title, url, tips;
};

// Why loading the settings failed, for the message box the application shows.
struct SettingsError {
    std::wstring text, caption;
};

class LauncherConfig : public ConfigPackage {
public:
    LauncherConfig();

    // Hands an entry's bytes to the INI reader; on failure `error` says
    // "读取ini文件失败" when the entry is missing, "装载ini文件失败" when the
    // reader fails.
    bool LoadSettingsFile(const std::string& entry);
    bool LoadSettingsText(const char* data, size_t size);
    // Fills the record; false for an aesKey that is not 16 bytes (`error`:
    // "len error" / "load fail"), false with no error without links.
    bool LoadSettings();
    // The last failure's message; empty text when it has none.
    SettingsError error;

    std::string GetString(const char* section, const char* key, const char* fallback) const;
    int GetInt(const char* section, const char* key, int fallback) const;

    std::string gameheader;
    std::vector<LinkEntry> links;
    std::vector<GamePicEntry> gamePics;
    std::vector<GameButtonEntry> gameButtons;
    int top = 0, left = 0, right = 0, bottom = 0;
    int topLeftImage = 0, topRightImage = 0, bottomLeftImage = 0, bottomRight = 0, topImage = 0,
        leftImage = 0;
    int logx = 0, logy = 0, titlex = 0, titley = 0, titleWidth = 0, titleHeight = 0;
    int htmlHeadHeight = 0, force = 0;
    std::string title, loginPhpName, gameClientPhpName, from, initname, firstUrl;
    // The page that answers the player's external address in square brackets;
    // empty: no request, the address is 127.0.0.1.
    std::string ipEchoUrl;
    bool BoLihk = false, BoRegedit = false;
    std::string notityTitle, notifyCloseTitle, clearFlashTitle, clearFlashMsg, versionUrl, exeUrl;
    int port = 0;
    std::string server, version, closeMsg, spid, hashkey, hashdicttxt, hashdictzip, aesKey, swf,
        suffix;
    platform::COLORREF titleColor = 0, loginCenterColor = 0;
    int minGameWidth = 0, minGameHeight = 0, loginWidth = 0, loginHeight = 0;
    bool BoPlaySwf = false;
    int connectPort = 0;
    std::string logintexts;
    int loginTextX = 0, loginTextY = 0;
    std::vector<MenuEntry> menus;
    std::vector<std::string> tipMessages;
    std::vector<int> edgeImages;
    int linkCount = 0, menuCount = 0, picCount = 0, gameButtonCount = 0;

private:
    // A text setting cut to (width - 1) bytes without splitting a character.
    std::string Text(const char* section, const char* key, const char* fallback,
                     size_t width) const;

    CSimpleIniA ini_;
};

// Cuts UTF-8 text to fit a field of `width` bytes with its terminator.
std::string CutToField(const std::string& text, size_t width);

} // namespace app
