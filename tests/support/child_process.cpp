/*
 * Starts a program with posix_spawn and reads its standard output through a pipe. The constructor
 * sets up the pipe and the spawn, then ReadLine splits what arrives into lines until the output
 * ends. Wait or the destructor then reaps the process. RunProgram chains these three steps to
 * collect everything a program prints and return its exit code.
 */
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool mergeStderr,
                           const std::string& directory) {
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives the child a stdout
    // copy without that flag. If the pipe fails, pid_ stays -1 and Started() is false.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (mergeStderr)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read returns 0 once every writer in the child has
    // exited; that is how eof_ gets set.
    close(pipeFds[1]);
    out_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

// Complete lines already in pending_ are returned first, and any later bytes stay buffered for the
// next call. At end of output the unterminated rest is returned, so "a\nb" yields "a" and then
// "b".
std::string ChildProcess::ReadLine(int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0)
            return {};
        pollfd p{out_, POLLIN, 0};
        // On a time-out or an interrupted poll the loop goes round again, and the remaining-time
        // check then ends the call.
        if (poll(&p, 1, left) <= 0)
            continue;
        char buffer[1024];
        ssize_t got = read(out_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            eof_ = true;
            std::string rest;
            rest.swap(pending_);
            return rest;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0)
        kill(pid_, signal);
}

// Polls waitpid without blocking every 5 ms. Once the child is reaped, pid_ becomes -1, so the
// destructor no longer kills it.
int ChildProcess::Wait(int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (pid_ > 0) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, bool mergeStderr) {
    ChildProcess child(argv, mergeStderr);
    if (!child.Started())
        return -1;
    std::string all;
    while (!child.AtEnd()) {
        std::string line = child.ReadLine(60000);
        // The final read at end of output is added only when it is non-empty. So "a\n" collects
        // "a\n" and not "a\n\n".
        if (!child.AtEnd() || !line.empty())
            all += line + "\n";
    }
    int status = child.Wait(60000);
    if (output)
        *output = all;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testing_support
