/*
 * Tests zolib text conversion and owned strings: UTF-8 and wide round trips with U+FFFD standing
 * in for broken input, and locale conversions in the C locale, which is treated as UTF-8. It also
 * checks that threads never share a conversion result, and how CWideString and CAnsiString copy
 * their text and handle null.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zolib/strings.h"
#include "zolib/text_convert.h"

using namespace zolib::string;

// The four-byte sequence becomes one character U+1F600. A lone 0xFF becomes one U+FFFD, and the
// cut-off E5 90 ending becomes two. The reverse conversion is checked only without replacements,
// since U+FFFD cannot give back the original bytes.
TEST(TextConvert, Utf8RoundTripsAndReplacesBrokenSequences) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"启动失败", L"启动失败"},
        {"a\xF0\x9F\x98\x80z", L"a\U0001F600z"},
        {"bad\xFFhere", L"bad\uFFFDhere"},
        {"cut\xE5\x90", L"cut\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
        if (c.wide.find(L'\uFFFD') == std::wstring::npos) {
            EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
        }
    }
}

TEST(TextConvert, LocaleCodePagesFollowTheLocaleAndTakeCLocaleAsUtf8) {
    // The tests run in the C locale, which the launcher reads as UTF-8.
    EXPECT_EQ(LocaleCharset(), "UTF-8");
    EXPECT_EQ(AnsiToWide("游戏"), L"游戏");
    EXPECT_EQ(WideToOem(L"游戏"), "游戏");
    EXPECT_EQ(WideToPath(L"/tmp/缓存"), "/tmp/缓存");
    // A lone surrogate cannot be written in UTF-8.
    EXPECT_EQ(WideToAnsi(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a?b");
}

// Eight threads each convert their own text 2000 times, and any mismatch would show one thread
// seeing another's result. Each thread counts its mismatches in its own slot.
TEST(TextConvert, ThreadsNeverShareAResult) {
    std::vector<std::thread> threads;
    std::vector<int> bad(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &bad] {
            std::string text = "线程" + std::to_string(t);
            for (int i = 0; i < 2000; ++i)
                if (WideToUtf8(Utf8ToWide(text)) != text)
                    ++bad[static_cast<size_t>(t)];
        });
    for (auto& th : threads)
        th.join();
    for (int b : bad)
        EXPECT_EQ(b, 0);
}

// A null source leaves data null, but c_str still gives an empty string. Construction and copying
// duplicate the text, so changing the source or the copy leaves the other alone. WideToAnsiString
// allocates a new string the caller deletes when given no target; with a target it returns that
// target, and an empty input leaves its data null.
TEST(Strings, OwnCopiesAndTreatNullAsEmpty) {
    CWideString none(nullptr);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_STREQ(none.c_str(), L"");

    wchar_t source[] = L"host";
    CWideString copy(source);
    source[0] = L'X';
    EXPECT_STREQ(copy.c_str(), L"host");
    CWideString second = copy;
    EXPECT_NE(second.data, copy.data);

    CAnsiString* fresh = WideToAnsiString(L"example.org");
    EXPECT_STREQ(fresh->c_str(), "example.org");
    delete fresh;

    CAnsiString into("old");
    EXPECT_EQ(WideToAnsiString(L"", &into), &into);
    EXPECT_EQ(into.data, nullptr);
    WideToAnsiString(nullptr, &into);
    EXPECT_TRUE(into.empty());
}
