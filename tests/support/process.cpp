// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace support {

namespace {

// With fds 0 to 2 closed (a CI runner without stdin), the pipes and files below would take
// their numbers and be clobbered when a child's standard streams are set up.
const bool standardStreamsOpen = [] {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd)
            return false;
    return true;
}();

std::vector<std::string> environmentWith(const Environment& env) {
    auto replaced = [&](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& u : env.unset)
            if (name == u)
                return true;
        for (const auto& [k, v] : env.set)
            if (name == k)
                return true;
        return false;
    };
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e)
        if (!replaced(*e))
            result.emplace_back(*e);
    for (const auto& [k, v] : env.set)
        result.push_back(k + "=" + v);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Reports errno through the pipe to the parent and ends the child before exec.
[[noreturn]] void fail(int reportFd) {
    const int e = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(reportFd, &e, sizeof e);
    ::_exit(127);
}

} // namespace

TempDir::TempDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

Process::Process(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty())
        throw std::invalid_argument("empty argv");
    if (!standardStreamsOpen)
        throw std::runtime_error("cannot open /dev/null");
    std::vector<std::string> argStrings = argv;
    std::vector<std::string> envStrings = environmentWith(options.env);
    const std::vector<char*> args = pointers(argStrings);
    const std::vector<char*> envp = pointers(envStrings);
    const std::string outPath = dir_.path() / "stdout";
    const std::string errPath = dir_.path() / "stderr";
    const std::string cwd = options.cwd.string();

    // Carries a failed start's errno from the child; closes by itself on a good exec.
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        // A test program killed outright (ctest's timeout) must not leave a server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &action, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || out < 0 || err < 0)
            fail(execPipe[1]);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            fail(execPipe[1]);
        if (options.displayFd == 3) {
            if (::fcntl(3, F_SETFD, 0) != 0)
                fail(execPipe[1]);
        } else if (options.displayFd >= 0 && ::dup2(options.displayFd, 3) < 0) {
            fail(execPipe[1]);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            fail(execPipe[1]);
        ::execvpe(args[0], args.data(), envp.data());
        fail(execPipe[1]);
    }
    ::close(execPipe[1]);
    int childErrno = 0;
    const ssize_t got = ::read(execPipe[0], &childErrno, sizeof childErrno);
    ::close(execPipe[0]);
    if (got > 0) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(childErrno));
    }
}

Process::~Process() {
    if (pid_ > 0 && !status_)
        kill();
}

std::optional<int> Process::wait(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
            status_ = status;
        else if (r < 0 && errno != EINTR)
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        else if (Clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(2ms);
    }
    return status_;
}

void Process::stop(Clock::duration grace) {
    if (status_)
        return;
    ::kill(pid_, SIGTERM);
    if (!wait(grace))
        kill();
}

void Process::kill() {
    if (status_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
}

std::string Process::out() const {
    return readFile(dir_.path() / "stdout");
}
std::string Process::err() const {
    return readFile(dir_.path() / "stderr");
}

std::string Outcome::describe() const {
    std::string how = timedOut   ? "timed out"
                      : exited   ? "exited with status " + std::to_string(exitStatus)
                      : signaled ? "killed by signal " + std::to_string(signal)
                                 : "ended";
    return how + "; stderr: " + err;
}

Outcome run(const Command& command) {
    Process process(command.argv, {.cwd = command.cwd, .env = command.env, .displayFd = -1});
    Outcome outcome;
    std::optional<int> status = process.wait(command.timeout);
    if (!status) {
        outcome.timedOut = true;
        process.kill();
        status = process.wait(0s);
    }
    outcome.exited = WIFEXITED(*status);
    outcome.exitStatus = outcome.exited ? WEXITSTATUS(*status) : -1;
    outcome.signaled = WIFSIGNALED(*status);
    outcome.signal = outcome.signaled ? WTERMSIG(*status) : 0;
    outcome.out = process.out();
    outcome.err = process.err();
    return outcome;
}

} // namespace support
