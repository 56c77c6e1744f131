// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Harness for tests of the real game window: a private Xvfb server, the game started in it
// from the repository root, and the tools a person's desktop would use to look at the window,
// press keys and close it. Every process started here is killed and reaped by its PID when its
// guard goes out of scope, also when an assertion fails half way.
#pragma once

#include "../emulator.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace xharness {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr int ScreenWidth = 1024;
inline constexpr int ScreenHeight = 768;

// With fds 0 to 2 closed (a CI runner without stdin), the pipes and files below would take
// their numbers and be clobbered when a child's standard streams are set up.
inline const bool standardStreamsOpen = [] {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return false;
    return true;
}();

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "rallo-xtest-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct Environment {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
};

struct SpawnOptions {
    std::filesystem::path cwd;
    Environment env;
    int displayFd = -1; // handed to the child as fd 3 (for Xvfb's -displayfd)
};

// A child process with stdout and stderr captured to files (a game that prints nothing never
// fills a pipe, and one that prints a lot cannot block on one). The destructor kills it by PID
// and reaps it unless it has already been waited for.
class Process {
  public:
    Process(const std::vector<std::string>& argv, const SpawnOptions& options = {}) {
        if (argv.empty())
            throw std::invalid_argument("empty argv");
        if (!standardStreamsOpen)
            throw std::runtime_error("cannot open /dev/null");
        std::vector<std::string> envStrings = buildEnvironment(options.env);
        std::vector<char*> args = pointers(argv);
        std::vector<char*> envp = pointers(envStrings);
        const std::string outPath = dir_.path() / "stdout";
        const std::string errPath = dir_.path() / "stderr";

        // Reports a failed exec (errno) from the child; closes by itself on a good exec.
        int execPipe[2];
        if (pipe2(execPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            // A test binary killed outright (ctest timeout) must not leave a server behind.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            signal(SIGPIPE, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (in < 0 || out < 0 || err < 0)
                fail(execPipe[1]);
            if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                fail(execPipe[1]);
            if (options.displayFd >= 0) {
                if (options.displayFd == 3) {
                    if (fcntl(3, F_SETFD, 0) != 0)
                        fail(execPipe[1]);
                } else if (dup2(options.displayFd, 3) < 0) {
                    fail(execPipe[1]);
                }
            }
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
                fail(execPipe[1]);
            execvpe(args[0], args.data(), envp.data());
            fail(execPipe[1]);
        }
        close(execPipe[1]);
        int childErrno = 0;
        const ssize_t got = read(execPipe[0], &childErrno, sizeof childErrno);
        close(execPipe[0]);
        if (got > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(childErrno));
        }
    }

    ~Process() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int ignored = 0;
            waitpid(pid_, &ignored, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // The wait status once the process has ended within the timeout, else nothing.
    std::optional<int> wait(Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!status_) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = status;
            } else if (r < 0 && errno != EINTR) {
                throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
            } else if (Clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return status_;
    }

    bool running() { return !wait(0s); }

    // Ends the process by its PID: SIGTERM first, SIGKILL if it lingers.
    void stop(Clock::duration grace = 2s) {
        if (status_)
            return;
        kill(pid_, SIGTERM);
        if (!wait(grace)) {
            kill(pid_, SIGKILL);
            wait(std::chrono::hours(1));
        }
    }

    std::string out() const { return readFile(dir_.path() / "stdout"); }
    std::string err() const { return readFile(dir_.path() / "stderr"); }

  private:
    [[noreturn]] static void fail(int reportFd) {
        const int e = errno;
        [[maybe_unused]] const ssize_t ignored = write(reportFd, &e, sizeof e);
        _exit(127);
    }

    static std::vector<std::string> buildEnvironment(const Environment& env) {
        std::vector<std::string> result;
        auto overridden = [&](std::string_view entry) {
            const std::string_view name = entry.substr(0, entry.find('='));
            for (const auto& u : env.unset)
                if (name == u)
                    return true;
            for (const auto& [k, v] : env.set)
                if (name == k)
                    return true;
            return false;
        };
        for (char** e = environ; *e != nullptr; ++e)
            if (!overridden(*e))
                result.emplace_back(*e);
        for (const auto& [k, v] : env.set)
            result.push_back(k + "=" + v);
        return result;
    }

    static std::vector<char*> pointers(std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (auto& s : strings)
            result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    }
    static std::vector<char*> pointers(const std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (const auto& s : strings)
            result.push_back(const_cast<char*>(s.c_str()));
        result.push_back(nullptr);
        return result;
    }

    TempDir dir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct RunResult {
    std::optional<int> status; // nothing: timed out and killed
    std::string out;
    std::string err;

    bool ok() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }
    std::string describe() const {
        return (status ? describeStatus(*status) : std::string("timed out")) + "; stderr: " + err;
    }
};

// Runs a tool to its end, killing it if it outlives the timeout.
inline RunResult run(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                     Clock::duration timeout = 10s) {
    Process p(argv, options);
    RunResult result;
    result.status = p.wait(timeout);
    if (!result.status)
        p.stop(0s);
    result.out = p.out();
    result.err = p.err();
    return result;
}

// A private X server on a free display, 1024x768 at 24 bits, reachable only by local socket.
class Xvfb {
  public:
    explicit Xvfb(Clock::duration startTimeout = 10s) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        const std::string screen =
            std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24";
        try {
            server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                     screen, "-nolisten", "tcp"},
                            SpawnOptions{.cwd = {}, .env = {}, .displayFd = fds[1]});
        } catch (...) {
            close(fds[0]);
            close(fds[1]);
            throw;
        }
        close(fds[1]);
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        const auto deadline = Clock::now() + startTimeout;
        while (number.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd pfd{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::array<char, 32> buf{};
            const ssize_t got = read(fds[0], buf.data(), buf.size());
            if (got <= 0)
                break;
            number.append(buf.data(), static_cast<std::size_t>(got));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            server_->stop();
            throw std::runtime_error("Xvfb did not report a display; its stderr: " +
                                     server_->err());
        }
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb() {
        if (server_)
            server_->stop();
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }
    pid_t pid() const { return server_->pid(); }

    SpawnOptions toolOptions() const {
        return {.cwd = {}, .env = {.set = {{"DISPLAY", display_}}, .unset = {}}, .displayFd = -1};
    }
    RunResult tool(const std::vector<std::string>& argv, Clock::duration timeout = 10s) const {
        return run(argv, toolOptions(), timeout);
    }

  private:
    std::optional<Process> server_;
    std::string display_;
};

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

// Absolute position and size of a window, as xwininfo reports them.
inline Geometry windowGeometry(const Xvfb& x, const std::string& wid) {
    const RunResult r = x.tool({"xwininfo", "-id", wid});
    if (!r.ok())
        throw std::runtime_error("xwininfo " + r.describe());
    Geometry g;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto field = [&](std::string_view key, int& value) {
            const auto at = line.find(key);
            if (at != std::string::npos)
                value = std::stoi(line.substr(at + key.size()));
        };
        field("Absolute upper-left X:", g.x);
        field("Absolute upper-left Y:", g.y);
        field("Width:", g.width);
        field("Height:", g.height);
    }
    return g;
}

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Rgb& c) {
        return os << '(' << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ')';
    }
};

// Pixels row by row from the top-left corner, three bytes per pixel.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int px, int py) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(px));
        return {rgb.at(i), rgb.at(i + 1), rgb.at(i + 2)};
    }
};

// Reads an XWD dump of a TrueColor or DirectColor window (ZPixmap, 16, 24 or 32 bits per pixel).
inline Image parseXwd(std::string_view data) {
    auto card32 = [&](std::size_t offset) {
        if (offset + 4 > data.size())
            throw std::runtime_error("XWD data truncated");
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<std::uint8_t>(data[offset + i]);
        return v;
    };
    enum Field : std::size_t {
        HeaderSize,
        FileVersion,
        PixmapFormat,
        PixmapDepth,
        PixmapWidth,
        PixmapHeight,
        XOffset,
        ByteOrder,
        BitmapUnit,
        BitmapBitOrder,
        BitmapPad,
        BitsPerPixel,
        BytesPerLine,
        VisualClass,
        RedMask,
        GreenMask,
        BlueMask,
        BitsPerRgb,
        ColormapEntries,
        NColors
    };
    auto field = [&](Field f) { return card32(4 * f); };
    if (field(FileVersion) != 7)
        throw std::runtime_error("not an XWD version 7 file");
    if (field(PixmapFormat) != 2)
        throw std::runtime_error("XWD is not a ZPixmap");
    const std::uint32_t visual = field(VisualClass);
    if (visual != 4 && visual != 5)
        throw std::runtime_error("XWD visual is not TrueColor");
    const std::uint32_t bpp = field(BitsPerPixel);
    if (bpp != 16 && bpp != 24 && bpp != 32)
        throw std::runtime_error("unsupported XWD depth " + std::to_string(bpp));

    Image image;
    image.width = static_cast<int>(field(PixmapWidth));
    image.height = static_cast<int>(field(PixmapHeight));
    const std::size_t bytesPerPixel = bpp / 8;
    const std::size_t stride = field(BytesPerLine);
    const bool msbFirst = field(ByteOrder) == 1;
    const std::size_t pixels = field(HeaderSize) + 12 * std::size_t{field(NColors)};
    const auto w = static_cast<std::size_t>(image.width);
    const auto h = static_cast<std::size_t>(image.height);
    if (stride < w * bytesPerPixel || pixels + stride * h > data.size())
        throw std::runtime_error("XWD data truncated");

    const std::array<std::uint32_t, 3> masks{field(RedMask), field(GreenMask), field(BlueMask)};
    image.rgb.resize(3 * w * h);
    for (std::size_t row = 0; row < h; ++row) {
        for (std::size_t col = 0; col < w; ++col) {
            const std::size_t p = pixels + row * stride + col * bytesPerPixel;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < bytesPerPixel; ++i) {
                const std::size_t byte = msbFirst ? i : bytesPerPixel - 1 - i;
                value = (value << 8) | static_cast<std::uint8_t>(data[p + byte]);
            }
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint32_t mask = masks[c];
                if (mask == 0)
                    continue;
                const int shift = __builtin_ctz(mask);
                const std::uint32_t max = mask >> shift;
                const std::uint32_t level = (value & mask) >> shift;
                image.rgb[3 * (row * w + col) + c] = static_cast<std::uint8_t>(level * 255 / max);
            }
        }
    }
    return image;
}

// The window's exact pixels as an XWD dump, read from the server by `xwd`.
inline std::string xwdDump(const Xvfb& x, const std::string& wid) {
    const RunResult r = x.tool({"xwd", "-id", wid, "-silent"});
    if (!r.ok())
        throw std::runtime_error("xwd " + r.describe());
    return r.out;
}

// A screenshot and when it was taken: the server copied its pixels at some instant between
// `since` and `until`, on this process's steady clock. Both bound that instant whatever the
// load: `since` is read before xwd starts, `until` once it has ended.
struct Shot : Image {
    Clock::time_point since;
    Clock::time_point until;
};

inline Shot screenshot(const Xvfb& x, const std::string& wid) {
    const auto since = Clock::now();
    const std::string dump = xwdDump(x, wid);
    const auto until = Clock::now();
    return {parseXwd(dump), since, until};
}

// Presses or releases a key the way a keyboard does (XTEST, to the focused window).
inline void key(const Xvfb& x, const std::string& action, const std::string& keyName) {
    const RunResult r = x.tool({"xdotool", action, keyName});
    if (!r.ok())
        throw std::runtime_error("xdotool " + action + " " + keyName + ": " + r.describe());
}

// The game under test and the folder it starts in: the build's own program from the repository
// root, or an installed one (a package in another Debian root, say) named by RALLO_GAME and
// started in RALLO_GAME_DIR, where its ./assets are. Either runs through the build's emulator.
struct GameUnderTest {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
};

inline GameUnderTest gameUnderTest() {
    const char* program = std::getenv("RALLO_GAME");
    if (program == nullptr || *program == '\0')
        return {emulation::commandFor(RALLO_PARVOLO), RALLO_SOURCE_DIR};
    const char* dir = std::getenv("RALLO_GAME_DIR");
    if (dir == nullptr || *dir == '\0')
        throw std::runtime_error("RALLO_GAME is set but RALLO_GAME_DIR, its data folder, is not");
    return {emulation::commandFor(program), dir};
}

// A fixture that runs the game in its own X server and finds its window. The game is declared
// after the server, so it is killed first.
class GameWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_.emplace();
        const GameUnderTest game = gameUnderTest();
        SpawnOptions options{
            .cwd = game.cwd,
            .env = {.set = {{"DISPLAY", xvfb_->display()},
                            {"DBUS_SESSION_BUS_ADDRESS", "disabled"}},
                    .unset = {"SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "WAYLAND_DISPLAY"}},
            .displayFd = -1};
        game_.emplace(game.argv, options);

        // Waits for the window, but gives up at once when the game ends without one.
        Process search({"xdotool", "search", "--sync", "--name", "^Rallo$"}, xvfb_->toolOptions());
        const auto deadline = Clock::now() + WindowTimeout;
        std::optional<int> searched;
        while (!(searched = search.wait(10ms)) && game_->running() && Clock::now() < deadline) {
        }
        ASSERT_TRUE(searched && WIFEXITED(*searched) && WEXITSTATUS(*searched) == 0)
            << "no window named Rallo appeared: xdotool "
            << (searched ? describeStatus(*searched) : std::string("did not find it"))
            << "; stderr: " << search.err() << "\ngame: " << gameState();
        const std::string found = search.out();
        std::istringstream ids(found);
        std::vector<std::string> windows(std::istream_iterator<std::string>{ids},
                                         std::istream_iterator<std::string>{});
        ASSERT_EQ(windows.size(), 1u) << "windows named Rallo: " << found;
        window_ = windows.front();

        // SDL makes the window anew when it gives it an OpenGL renderer: wait until the
        // same window is found twice in a row.
        for (int tries = 0; tries < 50; ++tries) {
            std::this_thread::sleep_for(100ms);
            const RunResult again = xvfb_->tool({"xdotool", "search", "--name", "^Rallo$"});
            std::istringstream seen(again.out);
            std::string last;
            for (std::string id; seen >> id;)
                last = id;
            if (last == window_)
                break;
            if (!last.empty())
                window_ = last;
        }
    }

    // Closes the window as a person does; the game must end cleanly and quietly.
    void closeAndExpectCleanExit() {
        std::vector<std::string> close = emulation::commandFor(RALLO_CLOSE_WINDOW);
        close.push_back(window_);
        const RunResult closed = xvfb_->tool(close);
        ASSERT_TRUE(closed.ok()) << "close_window " << closed.describe();
        const auto status = game_->wait(5s);
        ASSERT_TRUE(status) << "the game is still running 5 s after its window was closed";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << gameState();
        EXPECT_EQ(game_->out(), "");
        EXPECT_EQ(game_->err(), "");
    }

    // What became of the game, for failure messages.
    std::string gameState() {
        const auto status = game_->wait(0s);
        return (status ? describeStatus(*status) : std::string("still running")) +
               "; stdout: " + game_->out() + "; stderr: " + game_->err();
    }

    static constexpr auto WindowTimeout = 15s;

    std::optional<Xvfb> xvfb_;
    std::optional<Process> game_;
    std::string window_;
};

} // namespace xharness
