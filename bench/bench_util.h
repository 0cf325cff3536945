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
        std::ifstream stat(task + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the ")" that ends the name: state is field 3, utime 14, stime 15.
        size_t close = line.rfind(')');
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < line.size()) {
            size_t space = line.find(' ', at);
            fields.push_back(line.substr(at, space - at));
            if (space == std::string::npos)
                break;
            at = space + 1;
        }
        if (fields.size() > 12) {
            double ticks = std::stod(fields[11]) + std::stod(fields[12]);
            result = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    closedir(dir);
    return result;
}

} // namespace bench
