// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a program as a child process with a chosen environment, working directory and optional
// system call filter, then collects its exit status and what it wrote. The Process constructor
// prepares strings, pointers and filter before fork, and returns once exec has succeeded or throws
// with the child's errno. Output goes to files in the process's own directory rather than to
// pipes, so a child that prints a lot does not block on a slow reader. The later calls share
// status_: once it is set the child has been reaped, and wait, stop and kill no longer touch the
// pid. run chains these steps for a command with a timeout.
extern char** environ;

namespace support {

namespace {

// With fds 0 to 2 closed (a CI runner without stdin), the pipes and files below would take
// their numbers and be clobbered when a child's standard streams are set up.
const bool standardStreamsOpen = [] {
    // Ascending order matters: open returns the lowest free number, so with 0 open and 1 closed it
    // returns exactly 1. These descriptors lack O_CLOEXEC and are left open for the life of the
    // program.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd)
            return false;
    return true;
}();

// Copies the inherited entries except those named in unset or set, then appends the set ones.
// Dropping the old entry first avoids duplicate names, and a name in both lists ends up set.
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

// Builds the null-terminated array that exec expects. The pointers lead into the strings' own
// buffers, so the vector must outlive the result and not be changed meanwhile.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Reports errno through the pipe to the parent and ends the child before exec.
[[noreturn]] void fail(int reportFd) {
    // Saved first, since write may itself change errno. Leaving by _exit skips the exit handlers
    // and stdio buffers the child copied from its parent, which would otherwise run or be flushed
    // twice.
    const int e = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(reportFd, &e, sizeof e);
    ::_exit(127);
}

// The architecture of this build's system calls, as seccomp names it.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::uint32_t auditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t auditArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
constexpr std::uint32_t auditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__)
constexpr std::uint32_t auditArch = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
constexpr std::uint32_t auditArch = AUDIT_ARCH_S390X;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t auditArch = AUDIT_ARCH_PPC64LE;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t auditArch = AUDIT_ARCH_RISCV64;
#else
// Zero marks an architecture without a filter: waitingCalls is then empty, and Process refuses a
// non-empty forbidden list.
constexpr std::uint32_t auditArch = 0;
#endif

// The low 32 bits of argument `n`: every timeout checked here is an int.
constexpr std::uint32_t lowWordOf(int n) {
    // Arguments are 64-bit slots, but the filter loads 32 bits at a time. With args at offset 16,
    // argument 2 starts at 32: its low word is at 32 on little-endian and at 36 on big-endian.
    constexpr std::size_t low = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;
    const std::size_t offset = offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(n);
    return static_cast<std::uint32_t>(offset + low);
}

// Kills on a forbidden call, and on any call of another architecture's numbering, which the
// checks by number cannot judge; allows everything else.
std::vector<sock_filter> filterOf(const std::vector<WaitingCall>& forbidden) {
    auto statement = [](std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; };
    // The two jump fields count instructions to skip, not targets, so adding or removing an
    // instruction below means recounting them.
    auto jumpIfEqual = [](std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
        return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, yes, no, k};
    };
    const sock_filter kill = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    const sock_filter allow = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // The architecture is checked before the number is loaded, because the same number means
    // different calls on different architectures. A match skips the kill.
    std::vector<sock_filter> filter = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jumpIfEqual(auditArch, 1, 0), kill,
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const WaitingCall& call : forbidden) {
        const auto number = static_cast<std::uint32_t>(call.number);
        // A negative index forbids the call whatever its arguments: a match falls through to kill,
        // and any other number skips one instruction to the next check.
        if (call.timeoutArgument < 0) {
            filter.insert(filter.end(), {jumpIfEqual(number, 0, 1), kill});
            continue;
        }
        // The argument replaces the number in the accumulator: this call's checks end here.
        filter.insert(filter.end(),
                      {jumpIfEqual(number, 0, 4),
                       statement(BPF_LD | BPF_W | BPF_ABS, lowWordOf(call.timeoutArgument)),
                       jumpIfEqual(0, 1, 0), kill, allow});
    }
    filter.push_back(allow);
    return filter;
}

} // namespace

// The table is built once, on first use, and the reference stays good afterwards. The last field
// is the index of the timeout argument, or -1 where the call is forbidden outright. The #ifdefs
// are needed because architectures do not all define the same call numbers.
const std::vector<WaitingCall>& waitingCalls() {
    static const std::vector<WaitingCall> calls = [] {
        std::vector<WaitingCall> all = {
#define RALLO_WAITING(name, argument) {#name, SYS_##name, argument},
#ifdef SYS_nanosleep
            RALLO_WAITING(nanosleep, -1)
#endif
#ifdef SYS_clock_nanosleep
                RALLO_WAITING(clock_nanosleep, -1)
#endif
#ifdef SYS_clock_nanosleep_time64
                    RALLO_WAITING(clock_nanosleep_time64, -1)
#endif
#ifdef SYS_pause
                        RALLO_WAITING(pause, -1)
#endif
#ifdef SYS_sigsuspend
                            RALLO_WAITING(sigsuspend, -1)
#endif
                                RALLO_WAITING(rt_sigsuspend, -1) RALLO_WAITING(rt_sigtimedwait, -1)
#ifdef SYS_rt_sigtimedwait_time64
                                    RALLO_WAITING(rt_sigtimedwait_time64, -1)
#endif
#ifdef SYS_select
                                        RALLO_WAITING(select, -1)
#endif
#ifdef SYS__newselect
                                            RALLO_WAITING(_newselect, -1)
#endif
                                                RALLO_WAITING(pselect6, -1)
#ifdef SYS_pselect6_time64
                                                    RALLO_WAITING(pselect6_time64, -1)
#endif
#ifdef SYS_poll
                                                        RALLO_WAITING(poll, 2)
#endif
                                                            RALLO_WAITING(ppoll, -1)
#ifdef SYS_ppoll_time64
                                                                RALLO_WAITING(ppoll_time64, -1)
#endif
#ifdef SYS_epoll_wait
                                                                    RALLO_WAITING(epoll_wait, 3)
#endif
                                                                        RALLO_WAITING(epoll_pwait,
                                                                                      3)
#ifdef SYS_epoll_pwait2
                                                                            RALLO_WAITING(
                                                                                epoll_pwait2, -1)
#endif
#undef RALLO_WAITING
        };
        return auditArch != 0 ? all : std::vector<WaitingCall>{};
    }();
    return calls;
}

TempDir::TempDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's in place, so the pattern must be a modifiable
    // string and is only stored once that has worked.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, with no error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the raw status from waitpid, not an exit code: 256 reads as "exited with status 1" and 9
// as "killed by signal 9".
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
    // Everything that allocates is done before fork. In a program with threads, another thread may
    // hold the allocator's lock at the fork, and the child would then hang on it.
    std::vector<std::string> argStrings = argv;
    std::vector<std::string> envStrings = environmentWith(options.env);
    const std::vector<char*> args = pointers(argStrings);
    const std::vector<char*> envp = pointers(envStrings);
    const std::string outPath = dir_.path() / "stdout";
    const std::string errPath = dir_.path() / "stderr";
    const std::string cwd = options.cwd.string();
    std::vector<sock_filter> filter;
    if (!options.forbidden.empty()) {
        if (auditArch == 0)
            throw std::runtime_error("no system call filter for this architecture");
        filter = filterOf(options.forbidden);
    }
    // Points into filter's storage, so filter must stay unchanged until the child has installed
    // it.
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};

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
        // If the parent died between fork and prctl, no death signal would come. The changed
        // parent pid reveals that case.
        if (::getppid() != parent)
            ::_exit(127);
        // Ignored signals and the signal mask survive exec, so both are reset to keep the test
        // program's settings out of the child. The calls for SIGKILL and SIGSTOP fail, harmlessly,
        // as those cannot be changed.
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &action, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // These close at exec, while the copies dup2 makes on 0 to 2 do not carry the
        // close-on-exec flag and stay open.
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || out < 0 || err < 0)
            fail(execPipe[1]);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            fail(execPipe[1]);
        // dup2 of 3 onto itself would do nothing and leave close-on-exec set, so the flag is
        // cleared directly. Other descriptors are copied onto 3, and a negative one means none is
        // passed.
        if (options.displayFd == 3) {
            if (::fcntl(3, F_SETFD, 0) != 0)
                fail(execPipe[1]);
        } else if (options.displayFd >= 0 && ::dup2(options.displayFd, 3) < 0) {
            fail(execPipe[1]);
        }
        // Comes after the output files are opened, so their paths do not depend on it. A relative
        // program path containing a slash is looked up from the new directory.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            fail(execPipe[1]);
        // Last, so that nothing of the set-up above is held to it. No new privileges is what
        // lets an unprivileged process install a filter.
        if (!filter.empty() && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0))
            fail(execPipe[1]);
        ::execvpe(args[0], args.data(), envp.data());
        // Reached only when exec fails. The filter is already in force here, so a forbidden list
        // must leave write and the exit call usable for the report to arrive.
        fail(execPipe[1]);
    }
    ::close(execPipe[1]);
    int childErrno = 0;
    // Blocks until exec or failure. The parent's own write end has to be closed by now, or the end
    // of file that signals a good exec would never come.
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

// Polls every 2 ms and returns nothing if the child is still running at the deadline, leaving it
// alive. The child is checked before the clock, so a zero timeout still looks once, and a status
// already stored is returned at once.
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

// Asks with SIGTERM first and forces the end only after the grace period. Either way the child is
// reaped on return.
void Process::stop(Clock::duration grace) {
    if (status_)
        return;
    ::kill(pid_, SIGTERM);
    if (!wait(grace))
        kill();
}

void Process::kill() {
    // After reaping, the system may give the pid to an unrelated process, so no signal may be sent
    // then.
    if (status_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Blocks until the child is reaped, retrying when a signal interrupts. The status stored may
    // be a normal exit if the child finished before the SIGKILL.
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
    // The timeout is tested first, since a timed-out child usually also counts as killed by signal
    // 9.
    std::string how = timedOut   ? "timed out"
                      : exited   ? "exited with status " + std::to_string(exitStatus)
                      : signaled ? "killed by signal " + std::to_string(signal)
                                 : "ended";
    return how + "; stderr: " + err;
}

Outcome run(const Command& command) {
    Process process(
        command.argv,
        {.cwd = command.cwd, .env = command.env, .displayFd = -1, .forbidden = command.forbidden});
    Outcome outcome;
    std::optional<int> status = process.wait(command.timeout);
    if (!status) {
        outcome.timedOut = true;
        process.kill();
        // kill has stored the status, so this returns it without waiting, and the dereferences
        // below always have a value.
        status = process.wait(0s);
    }
    outcome.exited = WIFEXITED(*status);
    outcome.exitStatus = outcome.exited ? WEXITSTATUS(*status) : -1;
    outcome.signaled = WIFSIGNALED(*status);
    outcome.signal = outcome.signaled ? WTERMSIG(*status) : 0;
    // Read after the child has ended and while process, whose directory holds the files, still
    // exists.
    outcome.out = process.out();
    outcome.err = process.err();
    return outcome;
}

} // namespace support
