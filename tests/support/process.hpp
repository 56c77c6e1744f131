// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Child processes for the tests. Each starts as a desktop would start it and with nothing of the
// test program's own: default signal dispositions, an empty signal mask, stdin from /dev/null,
// no core dumps. Its stdout and stderr are collected apart, in files (a child that prints a lot
// cannot block on a pipe). It is killed and reaped by its PID on every way out, also when an
// assertion throws past it, and it dies with the test program if that is killed outright.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace support {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "rallo-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);

// "exited with status N", "killed by signal N".
std::string describeStatus(int status);

// The test program's own environment with these changes.
struct Environment {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
};

// A system call that waits for a time: the child is killed by SIGSYS when it makes one, and
// where the timeout is a plain argument, only when that argument is not 0 (a poll that does
// not wait is no sleep). Calls whose timeout lies behind a pointer are refused whatever it is.
struct WaitingCall {
    const char* name;
    long number;
    int timeoutArgument; // -1: refused whatever its arguments
};

// The waiting calls of this architecture: the sleeps (nanosleep, clock_nanosleep), pause and
// the signal waits, and the polls and selects. Empty where the filter below is not known.
const std::vector<WaitingCall>& waitingCalls();

struct SpawnOptions {
    std::filesystem::path cwd; // empty: the test's own
    Environment env;
    int displayFd = -1; // handed to the child as fd 3 (for Xvfb's -displayfd)
    // Installed with seccomp just before exec, so the program is held to it from its first
    // instruction; it binds its children too.
    std::vector<WaitingCall> forbidden = {};
};

class Process {
  public:
    explicit Process(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // The wait status once the process has ended within the timeout, else nothing.
    std::optional<int> wait(Clock::duration timeout);
    bool running() { return !wait(0s); }

    // Ends the process by its PID: SIGTERM first, SIGKILL if it lingers.
    void stop(Clock::duration grace = 2s);
    // SIGKILL at once, and reaped.
    void kill();

    std::string out() const;
    std::string err() const;

  private:
    TempDir dir_{"rallo-process"};
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// How a command run to its end went.
struct Outcome {
    std::string out;
    std::string err;
    bool exited = false;
    int exitStatus = -1;
    bool signaled = false;
    int signal = 0;
    bool timedOut = false; // and then killed

    bool ok() const { return !timedOut && exited && exitStatus == 0; }
    std::string describe() const; // how it ended, and its stderr
};

struct Command {
    std::vector<std::string> argv;
    Environment env;
    std::filesystem::path cwd;
    Clock::duration timeout = 10s;
    std::vector<WaitingCall> forbidden = {}; // as in SpawnOptions
};

// Runs the command to its end, killing it by its PID if it outlives the timeout. The child
// never outlives this call.
Outcome run(const Command& command);

} // namespace support
