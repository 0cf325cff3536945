// The settings file's dialect and the loading rules, as tables of cases.

#include <gtest/gtest.h>

#include "app/launcher_config.h"

using app::LauncherConfig;

namespace {

// Loads settings text; the record and whether loading succeeded. The loader
// needs no desktop: it reports its failure, the application shows it.
struct Loaded {
    LauncherConfig config;
    bool ok;
    // LoadSettings runs only when the text was accepted, and ok needs both steps to succeed.
    explicit Loaded(const std::string& text) {
        ok = config.LoadSettingsText(text.data(), text.size()) && config.LoadSettings();
    }
};

// The least text that loads: a global section that declares one link.
const std::string kMinimal = "[global]\nlinkCount=1\n";

} // namespace

// Each case names one key and the value it must read as. The cases cover spaces around names and
// values, and trailing ; comments. An empty value reads as 0, and names and sections match in any
// case. The last of repeated keys wins, and a UTF-8 byte order mark with CRLF line ends is
// accepted. Lines starting with ; or #, lines without =, and an unclosed section header are
// ignored. A repeated section adds to the first, and a number is read from its leading sign and
// digits, with plain text read as 0.
TEST(LauncherConfig, DialectTable) {
    struct Case {
        const char* text;
        const char* key;
        int expected;
    } cases[] = {
        {"[global]\nlinkCount=1\ngameButtonCount =10\n", "gameButtonCount", 10},
        {"[global]\nlinkCount=1\nminGameWidth=1000 ;comment\n", "minGameWidth", 1000},
        {"[global]\nlinkCount=1\ntitleColor=\n", "titleColor", 0},
        {"[global]\nlinkCount=1\n", "minGameWidth", 800},
        {"[global]\nlinkCount=1\n", "port", 80},
        {"[GLOBAL]\nLinkCount=1\nMINGAMEHEIGHT=700\n", "minGameHeight", 700},
        {"[global]\nlinkCount=1\nport=81\nport=82\n", "port", 82},
        {"\xEF\xBB\xBF[global]\r\nlinkCount=1\r\nport=90\r\n", "port", 90},
        {"[global]\nlinkCount=1\n; port=70\n# port=71\nport\n=72\n[broken\nport2=1\n", "port", 80},
        {"[global]\nlinkCount=1\n\t connectPort \t=\t 9898 \n", "connectPort", 9898},
        {"[global]\nlinkCount=1\n[global]\nlogx=5\n", "logx", 5},
        {"[global]\nlinkCount=1\nlogy=abc\n", "logy", 0},
        {"[global]\nlinkCount=1\nlogy=-12px\n", "logy", -12},
    };
    for (const auto& c : cases) {
        Loaded l(c.text);
        ASSERT_TRUE(l.ok) << c.text;
        // Picks the field that matches the case's key; any key not listed here falls through to
        // logy.
        int value = std::string(c.key) == "gameButtonCount" ? l.config.gameButtonCount
                    : std::string(c.key) == "minGameWidth"  ? l.config.minGameWidth
                    : std::string(c.key) == "minGameHeight" ? l.config.minGameHeight
                    : std::string(c.key) == "titleColor"    ? static_cast<int>(l.config.titleColor)
                    : std::string(c.key) == "port"          ? l.config.port
                    : std::string(c.key) == "connectPort"   ? l.config.connectPort
                    : std::string(c.key) == "logx"          ? l.config.logx
                                                            : l.config.logy;
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

TEST(LauncherConfig, DefaultsOfEveryKindOfSetting) {
    Loaded l(kMinimal);
    ASSERT_TRUE(l.ok);
    const auto& c = l.config;
    EXPECT_EQ(c.edgeImages, std::vector<int>(8, 9));
    EXPECT_EQ(c.titleColor, 16777215u);
    EXPECT_EQ(c.spid, "tmvk_pel");
    EXPECT_EQ(c.suffix, "cbp,swf,zip,txt,dat");
    EXPECT_EQ(c.hashkey, "hashkey.txt");
    EXPECT_EQ(c.hashdicttxt, "hashdict.txt");
    EXPECT_EQ(c.hashdictzip, "hashdict.zip");
    EXPECT_EQ(c.swf, "GameFrame.dat");
    EXPECT_EQ(c.aesKey, "PQRtestBlobK.cfg");
    EXPECT_EQ(c.loginPhpName, "login.php");
    EXPECT_EQ(c.tipMessages.size(), 5u);
    ASSERT_EQ(c.links.size(), 1u);
    // A link with no section of its own still exists, with url _blank.
    EXPECT_EQ(c.links[0].url, "_blank");
}

// The global counts decide how many links, pictures, menus and buttons are made. Sections are
// matched by name in any case, as [LINK2] shows. A missing section such as gamePic2 gives an
// all-zero record.
TEST(LauncherConfig, RepeatedSectionsByNameWithDefaultsForMissingOnes) {
    Loaded l(
        "[global]\nlinkCount=2\npicCount=3\nmenuCount=1\ngameButtonCount=1\nedgeImage3=4\n"
        "[link1]\nurl=http://a/\nwidth=686\ntype=4\n[LINK2]\nWidth= 60\ntype=1\n[linkbox1]\nx=9\n"
        "[gamePic1]\nx=1\ny=2\nwidth=3\nheight=4\ninterval=5\ncount=6\n[gamePic3]\nx=7\n"
        "[menu1]\ntitle=全屏\ntype=3\n"
        "[gamebutton1]\nx=-28\nimage=2\ntype=5\ntitle=" +
        std::string(40, 'T') + "\n");
    ASSERT_TRUE(l.ok);
    const auto& c = l.config;
    ASSERT_EQ(c.links.size(), 2u);
    EXPECT_EQ(c.links[0].width, 686);
    EXPECT_EQ(c.links[1].width, 60);
    EXPECT_EQ(c.links[1].url, "_blank");
    ASSERT_EQ(c.gamePics.size(), 3u);
    EXPECT_EQ(c.gamePics[0].count, 6);
    EXPECT_EQ(c.gamePics[1].x, 0); // no [gamePic2]: all zeros
    EXPECT_EQ(c.gamePics[2].x, 7);
    EXPECT_EQ(c.edgeImages[2], 4);
    EXPECT_EQ(c.menus[0].title, "全屏");
    EXPECT_EQ(c.gameButtons[0].x, -28);
    // A button's colour defaults to 16777215, the same value as titleColor.
    EXPECT_EQ(c.gameButtons[0].color, 16777215u);
    EXPECT_EQ(c.gameButtons[0].title, std::string(31, 'T')); // cut to its 32-byte field
}

// An aesKey of any length other than exactly 16 bytes fails the load with the len error text. The
// multi-byte case shows that bytes are counted, not characters. A zero or missing linkCount, or no
// global section at all, also fails, but leaves the error text empty.
TEST(LauncherConfig, AesKeyMustBeSixteenBytesAndLinksAreRequired) {
    struct Case {
        std::string extra;
        bool ok;
        bool lenError;
    } cases[] = {
        {"aesKey=0123456789abcdef\n", true, false},
        {"aesKey=0123456789abcde\n", false, true},
        {"aesKey=0123456789abcdefg\n", false, true},
        {"aesKey=密钥密钥密钥密钥密钥密钥\n", false, true}, // 16 characters, more bytes
        {"aesKey=" + std::string(40, 'k') + "\n", false, true},
    };
    for (const auto& c : cases) {
        Loaded l(kMinimal + c.extra);
        EXPECT_EQ(l.ok, c.ok) << c.extra;
        const app::SettingsError& error = l.config.error;
        EXPECT_EQ(!error.text.empty(), c.lenError) << c.extra;
        if (c.lenError) {
            EXPECT_EQ(error.text, L"len error");
            EXPECT_EQ(error.caption, L"load fail");
        }
    }
    for (const char* text : {"[global]\nlinkCount=0\n", "[global]\n", "[other]\nlinkCount=3\n"}) {
        Loaded l(text);
        EXPECT_FALSE(l.ok) << text;
        EXPECT_TRUE(l.config.error.text.empty()) << text;
    }
}

// CutToField keeps at most size - 1 bytes and never ends inside a UTF-8 character. With 5, four
// bytes may stay, but ab plus a 3-byte character needs five, so only ab remains. With 6, exactly
// ab and the first character fit.
TEST(LauncherConfig, LongTextsAreCutWithoutSplittingACharacter) {
    EXPECT_EQ(app::CutToField("abc", 4), "abc");
    EXPECT_EQ(app::CutToField("abcd", 4), "abc");
    EXPECT_EQ(app::CutToField("ab游戏", 5), "ab"); // a 3-byte character would not fit whole
    EXPECT_EQ(app::CutToField("ab游戏", 6), "ab游");
    // spid is cut to 19 bytes, which by the rule above is a 20-byte field.
    Loaded l(kMinimal + "spid=" + std::string(30, 's') + "\n");
    EXPECT_EQ(l.config.spid, std::string(19, 's'));
}
