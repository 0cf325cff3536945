#pragma once

// A program started by a test with its standard output on a pipe.

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class ChildProcess {
public:
    // argv[0] is the program's path; its stderr stays the test's own unless
    // merged into the output; `directory` is its working directory.
    explicit ChildProcess(const std::vector<std::string>& argv, bool mergeStderr = false,
                          const std::string& directory = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // One line of its output without the line break; empty on end or time-out.
    std::string ReadLine(int limitMs = 10000);
    // True once its output has ended.
    bool AtEnd() const { return eof_; }
    void Signal(int signal);
    // The exit status (as from waitpid), or -1 when it did not end in time.
    int Wait(int limitMs = 10000);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    bool eof_ = false;
};

// Runs a program to its end; its exit code and standard output.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               bool mergeStderr = false);

} // namespace testing_support
