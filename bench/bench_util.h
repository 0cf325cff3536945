#pragma once

// Small helpers shared by the timed benchmark programs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

inline double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value at fraction q (0..1) of the sorted samples.
inline double Percentile(std::vector<double> samples, double q) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(i, samples.size() - 1)];
}

// The fields of a /proc stat file after the ")" that ends the name: [0] is
// the state, [1] the parent, [11] and [12] user and system ticks, [21] the
// resident pages. Empty when the file cannot be read; the name goes to
// *name when asked for.
inline std::vector<std::string> StatFields(const std::string& path, std::string* name = nullptr) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    size_t open = line.find('(');
    size_t close = line.rfind(')');
    std::vector<std::string> fields;
    if (open == std::string::npos || close == std::string::npos || close < open)
        return fields;
    if (name)
        *name = line.substr(open + 1, close - open - 1);
    size_t at = close + 2;
    while (at < line.size()) {
        size_t space = line.find(' ', at);
        fields.push_back(line.substr(at, space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    return fields;
}

// User and system CPU time, in ms, of a process or thread's stat fields;
// -1 when they are not there.
inline double StatCpuMs(const std::vector<std::string>& fields) {
    if (fields.size() <= 12)
        return -1;
    double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time (user + system, ms) of this process's thread with the given name;
// -1 when there is none.
inline double ThreadCpuMs(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    double result = -1;
    while (dirent* entry = readdir(dir)) {
        std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name)
            continue;
        result = StatCpuMs(StatFields(task + "/stat"));
    }
    closedir(dir);
    return result;
}

} // namespace bench
