/*
 * Collects log lines in memory. The sink is a plain function pointer, so lines go into file-scope
 * storage that every LogCapture shares, guarded by one mutex. Creating a capture wipes earlier
 * lines and installs the sink, and destroying it removes the sink.
 */
#include "support/log_capture.h"

#include "support/http_server.h"
#include "zolib/log.h"
#include "zolib/text_convert.h"

namespace testing_support {
namespace {

std::mutex g_lock;
std::vector<LogEntry> g_lines;

// Returns length, which reports the whole text as taken.
int Sink(int level, const wchar_t* text, int length) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.push_back(
        {level, zolib::string::WideToUtf8(std::wstring_view(text, static_cast<size_t>(length)))});
    return length;
}

} // namespace

LogCapture::LogCapture() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Clears before installing the sink, so lines from an earlier capture never show up in this
    // one.
    g_lines.clear();
    zolib::SetLogSink(&Sink);
}

LogCapture::~LogCapture() {
    zolib::SetLogSink(nullptr);
}

std::vector<LogEntry> LogCapture::Lines() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lines;
}

// Searches a copy, so the lock is not held during the scan. A level of 0 matches every level.
bool LogCapture::Contains(const std::string& text, int level) {
    for (auto& line : Lines())
        if (line.text.find(text) != std::string::npos && (level == 0 || line.level == level))
            return true;
    return false;
}

bool LogCapture::WaitFor(const std::string& text, int limitMs) {
    return testing_support::WaitFor([&] { return Contains(text); }, limitMs);
}

} // namespace testing_support
