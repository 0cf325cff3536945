/*
 * Tests zolib logging: LogLine and LogError format printf-style wide text and hand level, text and
 * length to the installed sink, passing back the sink's return value, or 0 when no sink is set.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zolib/log.h"

namespace {

struct Captured {
    int level;
    std::wstring text;
    int length;
};
// Each call to CaptureSink adds one entry, so the tests can count calls as well as check what was
// passed.
std::vector<Captured> g_lines;

int CaptureSink(int level, const wchar_t* text, int length) {
    g_lines.push_back({level, text, length});
    // A distinctive return value shows whether LogLine and LogError pass the sink's result
    // through.
    return 77;
}

// Clears the captured lines and installs the sink for one test, then puts back whatever sink was
// there before, so tests don't leak sinks into each other.
struct SinkScope {
    explicit SinkScope(zolib::LogSinkProc sink) {
        g_lines.clear();
        previous = zolib::SetLogSink(sink);
    }
    ~SinkScope() { zolib::SetLogSink(previous); }
    zolib::LogSinkProc previous;
};

} // namespace

TEST(Log, WithoutSinkReturnsZero) {
    SinkScope scope(nullptr);
    EXPECT_EQ(zolib::LogLine(2, L"hello %d", 1), 0);
    EXPECT_EQ(zolib::LogError(5, L"bad %ls", L"x"), 0);
}

TEST(Log, LineReachesSinkFormattedWithItsLevel) {
    SinkScope scope(&CaptureSink);
    // Mixes %d, a wide %ls argument and a narrow %s argument in one wide format string.
    EXPECT_EQ(zolib::LogLine(2, L"端口 %d %ls %s", 4000, L"宽", "narrow"), 77);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].level, 2);
    EXPECT_EQ(g_lines[0].text, L"端口 4000 宽 narrow");
    EXPECT_EQ(g_lines[0].length, static_cast<int>(g_lines[0].text.size()));
}

TEST(Log, ErrorAppendsCodeAndSystemTextAtLevel3) {
    SinkScope scope(&CaptureSink);
    zolib::LogError(ENOENT, L"open %ls failed", L"a.txt");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].level, 3);
    EXPECT_EQ(g_lines[0].text, L"open a.txt failed 2 No such file or directory");
}

// 3000 characters are cut to 1023 by both LogLine and LogError, and the reported length matches
// the cut text.
TEST(Log, LongLinesAreCutAt1023Characters) {
    SinkScope scope(&CaptureSink);
    std::wstring longText(3000, L'x');
    zolib::LogLine(2, L"%ls", longText.c_str());
    zolib::LogError(EINVAL, L"%ls", longText.c_str());
    ASSERT_EQ(g_lines.size(), 2u);
    for (auto& line : g_lines) {
        EXPECT_EQ(line.length, 1023);
        EXPECT_EQ(line.text.size(), 1023u);
    }
}
