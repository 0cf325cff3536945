#pragma once

// Installs a log sink for one scope and keeps every line it receives.

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

struct LogEntry {
    int level;
    std::string text; // UTF-8
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogEntry> Lines();
    bool Contains(const std::string& text, int level = 0);
    bool WaitFor(const std::string& text, int limitMs = 10000);
};

} // namespace testing_support
