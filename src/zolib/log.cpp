#include "zolib/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "zolib/text_convert.h"

namespace zolib {
namespace {

constexpr int kLineChars = 1024;

std::atomic<LogSinkProc> g_sink{nullptr};
std::mutex g_lock;
wchar_t g_line[kLineChars]; // guarded by g_lock

// Formats into g_line, at most kLineChars - 1 characters. swprintf reports a
// cut line as -1, so the length is taken from what was written.
int FormatLine(const wchar_t* format, va_list args) {
    g_line[0] = L'\0';
    g_line[kLineChars - 1] = L'\0';
    vswprintf(g_line, kLineChars, format, args);
    g_line[kLineChars - 1] = L'\0';
    return static_cast<int>(std::wcslen(g_line));
}

} // namespace

LogSinkProc SetLogSink(LogSinkProc sink) {
    return g_sink.exchange(sink);
}

int StderrLogSink(int level, const wchar_t* text, int length) {
    std::string line = string::WideToUtf8(std::wstring_view(text, static_cast<size_t>(length)));
    std::fprintf(stderr, "[%d] %s\n", level, line.c_str());
    return length;
}

int LogLine(int level, const wchar_t* format, ...) {
    LogSinkProc sink = g_sink.load();
    if (!sink)
        return 0;
    std::lock_guard<std::mutex> guard(g_lock);
    va_list args;
    va_start(args, format);
    int length = FormatLine(format, args);
    va_end(args);
    return sink(level, g_line, length);
}

int LogError(int errorCode, const wchar_t* format, ...) {
    LogSinkProc sink = g_sink.load();
    if (!sink)
        return 0;
    std::lock_guard<std::mutex> guard(g_lock);
    va_list args;
    va_start(args, format);
    int length = FormatLine(format, args);
    va_end(args);

    char buffer[256];
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    std::wstring message = string::AnsiToWide(text ? text : "");
    // Trailing line breaks, blanks and full stops are not part of the message.
    while (!message.empty() && message.back() <= 0x32)
        message.pop_back();
    std::swprintf(g_line + length, static_cast<size_t>(kLineChars - length), L" %d %ls", errorCode,
                  message.c_str());
    g_line[kLineChars - 1] = L'\0';
    return sink(kLogError, g_line, static_cast<int>(std::wcslen(g_line)));
}

} // namespace zolib
