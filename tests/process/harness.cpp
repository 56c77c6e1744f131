// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "harness.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace process {

namespace {

// Kills and reaps the child on every way out, also when an assertion throws past us.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool reaped(int& status, bool block) {
        pid_t result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (result == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }
    void kill() const { ::kill(pid_, SIGKILL); }

  private:
    pid_t pid_;
};

struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

std::vector<std::string>
environmentWith(const std::vector<std::pair<std::string, std::string>>& set) {
    std::set<std::string> replaced{"LD_PRELOAD", "LD_LIBRARY_PATH", "FAKESDL_LOG",
                                   "FAKESDL_SCRIPT"};
    for (const auto& [key, value] : set)
        replaced.insert(key);
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!replaced.contains(text.substr(0, text.find('='))))
            result.push_back(text);
    }
    for (const auto& [key, value] : set)
        result.push_back(key + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

Outcome run(const Command& command) {
    std::vector<std::string> argv = command.argv;
    std::vector<std::string> envp = environmentWith(command.env);
    auto argvPointers = pointers(argv);
    auto envpPointers = pointers(envp);
    std::string cwd = command.cwd.string();

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    Fd outRead{outPipe[0]}, outWrite{outPipe[1]}, errRead{errPipe[0]}, errWrite{errPipe[1]};

    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &action, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execvpe(argvPointers[0], argvPointers.data(), envpPointers.data());
        ::_exit(127);
    }
    Child child{pid};
    outWrite.close();
    errWrite.close();

    Outcome outcome;
    auto deadline = std::chrono::steady_clock::now() + command.timeout;
    auto remainingMs = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    while (outRead.fd >= 0 || errRead.fd >= 0) {
        pollfd fds[2] = {{outRead.fd, POLLIN, 0}, {errRead.fd, POLLIN, 0}};
        int ready = ::poll(fds, 2, remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            outcome.timedOut = true;
            child.kill();
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
            else
                (i == 0 ? outRead : errRead).close();
        }
    }
    int status = 0;
    while (!child.reaped(status, false)) {
        if (remainingMs() == 0) {
            outcome.timedOut = true;
            child.kill();
            child.reaped(status, true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.exited = WIFEXITED(status);
    outcome.exitStatus = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signaled = WIFSIGNALED(status);
    outcome.signal = outcome.signaled ? WTERMSIG(status) : 0;
    return outcome;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

std::vector<Call> parseLog(const std::string& text) {
    std::vector<Call> calls;
    for (const auto& line : lines(text)) {
        Call call;
        call.line = line;
        std::string body = line;
        if (auto arrow = body.rfind(" -> "); arrow != std::string::npos) {
            call.result = body.substr(arrow + 4);
            body.erase(arrow);
        }
        std::vector<std::string> words;
        for (std::size_t i = 0; i < body.size();) {
            if (body[i] == ' ') {
                ++i;
                continue;
            }
            std::size_t end = body[i] == '"' ? body.find('"', i + 1) + 1 : body.find(' ', i);
            if (end == 0 || end == std::string::npos)
                end = body.size();
            words.push_back(body.substr(i, end - i));
            i = end;
        }
        if (words.empty())
            continue;
        call.name = words.front();
        call.args.assign(words.begin() + 1, words.end());
        calls.push_back(call);
    }
    return calls;
}

std::vector<std::vector<Call>> framesOf(const std::vector<Call>& calls) {
    std::vector<std::vector<Call>> frames;
    std::vector<Call> frame;
    bool drawing = false;
    for (const auto& call : calls) {
        // A frame begins with its clear colour and ends with its present; the polling and
        // timing calls between frames belong to none.
        if (call.name == "SDL_SetRenderDrawColor" && !drawing) {
            drawing = true;
            frame.clear();
        }
        if (!drawing)
            continue;
        frame.push_back(call);
        if (call.name == "SDL_RenderPresent") {
            frames.push_back(frame);
            drawing = false;
        }
    }
    return frames;
}

::testing::AssertionResult isTraceLine(const std::string& line, const std::string& file,
                                       const std::string& routine) {
    static const std::regex shape(R"(^(\S+?)(\((\d+)\))?( +)(\S+)$)");
    std::smatch m;
    if (!std::regex_match(line, m, shape))
        return ::testing::AssertionFailure() << "not a trace line: \"" << line << "\"";
    if (m[1] != file || m[5] != routine)
        return ::testing::AssertionFailure()
               << "\"" << line << "\" is not a line of " << routine << " in " << file;
    if (m[2].matched && std::stol(m[3]) <= 0)
        return ::testing::AssertionFailure() << "line number not positive in \"" << line << "\"";
    auto location = static_cast<std::size_t>(m[1].length() + m[2].length());
    auto blanks = static_cast<std::size_t>(m[4].length());
    auto wanted = location < 25 ? 25 - location : 1;
    if (blanks != wanted)
        return ::testing::AssertionFailure()
               << blanks << " blanks instead of " << wanted << " in \"" << line << "\"";
    return ::testing::AssertionSuccess();
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "rallo-process-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

GameTest::GameTest() : workDir_(dir_.path() / "work") {
    // The stand-in never reads the font; the file only has to be where the game looks.
    std::filesystem::create_directories(workDir_ / "assets");
    std::ofstream(workDir_ / "assets" / "UbuntuMono-R.ttf") << "";
}

Outcome GameTest::play(const std::string& script, const Options& options) {
    std::ofstream(dir_.path() / "script") << script;
    std::filesystem::remove(dir_.path() / "log");
    Command command;
    command.argv = options.wrapper;
    for (auto& word : emulation::commandFor(PARVOLO_PATH))
        command.argv.push_back(word);
    command.argv.insert(command.argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    command.cwd = workDir_;
    command.env = {{"LD_LIBRARY_PATH", options.libraryPath},
                   {"FAKESDL_SCRIPT", (dir_.path() / "script").string()},
                   {"FAKESDL_LOG", (dir_.path() / "log").string()}};
    if (!options.preload.empty())
        command.env.emplace_back("LD_PRELOAD", options.preload);
    return run(command);
}

std::string GameTest::logText() const {
    std::ifstream in(dir_.path() / "log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string gameStderr(const Outcome& outcome) {
    const std::string& err = outcome.err;
    if (!emulation::emulated() || !outcome.signaled)
        return err;
    const std::string report = "qemu: uncaught target signal " + std::to_string(outcome.signal) +
                               " (" + ::strsignal(outcome.signal) + ") - core dumped\n";
    if (!err.ends_with(report))
        return err;
    const std::size_t start = err.size() - report.size();
    if (start > 0 && err[start - 1] != '\n')
        return err; // not a line of its own
    return err.substr(0, start);
}

::testing::AssertionResult endedCleanly(const Outcome& outcome) {
    if (outcome.timedOut)
        return ::testing::AssertionFailure() << "the game was killed after the timeout";
    if (!outcome.exited || outcome.exitStatus != 0 || !outcome.out.empty() || !outcome.err.empty())
        return ::testing::AssertionFailure()
               << "exited " << outcome.exited << " status " << outcome.exitStatus << " signal "
               << outcome.signal << "\nstdout: " << outcome.out << "\nstderr: " << outcome.err;
    return ::testing::AssertionSuccess();
}

} // namespace process
