// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "xharness.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <utility>

namespace xharness {

// Looks at and drives a game window by running X command-line tools through Xvfb::tool and reading
// what they print. The free functions turn a failed tool into a std::runtime_error, while the
// fixture checks its own steps with gtest assertions. Pictures go from xwdDump through
// parseXwdColumns into an Image, and steadyFrame builds on firstFrame, which builds on screenshot.
// GameWindow::SetUp has to run first, because it fills the xvfb_, game_ and window_ that the
// closing and exit checks use.
Geometry windowGeometry(const Xvfb& x, const std::string& wid) {
    const Outcome r = x.tool({"xwininfo", "-id", wid});
    if (!r.ok())
        throw std::runtime_error("xwininfo " + r.describe());
    Geometry g;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // A line without the key leaves the value alone, so a measure that is not printed stays at
        // Geometry's -1. For "Width: 640" the text after the key is " 640", and stoi skips the
        // blank. The search is case-sensitive, which keeps "Border width:" from matching "Width:".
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

Image parseXwd(std::string_view data) {
    return parseXwdColumns(data, 0, -1);
}

Image parseXwdColumns(std::string_view data, int left, int width) {
    // Header words are read most significant byte first whatever the host's own order: bytes 00 00
    // 00 07 give 7. Each read is checked against the end of the data, so a cut-off header throws.
    auto card32 = [&](std::size_t offset) {
        if (offset + 4 > data.size())
            throw std::runtime_error("XWD data truncated");
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<std::uint8_t>(data[offset + i]);
        return v;
    };
    // Each enumerator is the index of a 32-bit header word, so the order is the file layout and
    // unused names must stay: PixmapWidth is 4 and is read at byte 16, NColors is 19 and is read
    // at byte 76.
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

    const auto dumpWidth = static_cast<int>(field(PixmapWidth));
    // A negative width asks for everything from left to the right edge, and is resolved before the
    // range check. In a picture 100 wide, left 96 with width 5 reaches 101 and throws.
    if (width < 0)
        width = dumpWidth - left;
    if (left < 0 || width < 0 || left + width > dumpWidth)
        throw std::runtime_error("columns " + std::to_string(left) + " to " +
                                 std::to_string(left + width - 1) + " are not in a picture " +
                                 std::to_string(dumpWidth) + " wide");
    Image image;
    image.width = width;
    image.height = static_cast<int>(field(PixmapHeight));
    const std::size_t bytesPerPixel = bpp / 8;
    const std::size_t stride = field(BytesPerLine);
    const bool msbFirst = field(ByteOrder) == 1;
    // The pixels follow the header and a colour table of 12 bytes an entry, which can be present
    // even for a TrueColor window.
    const std::size_t pixels = field(HeaderSize) + 12 * std::size_t{field(NColors)};
    const auto first = static_cast<std::size_t>(left);
    const auto w = static_cast<std::size_t>(image.width);
    const auto h = static_cast<std::size_t>(image.height);
    // The loops below index the data without checks of their own, so the sizes are compared first.
    // Rows may be padded: 3 pixels of 24 bits need 9 bytes, and a stride of 12 is accepted.
    if (stride < static_cast<std::size_t>(dumpWidth) * bytesPerPixel ||
        pixels + stride * h > data.size())
        throw std::runtime_error("XWD data truncated");

    const std::array<std::uint32_t, 3> masks{field(RedMask), field(GreenMask), field(BlueMask)};
    image.rgb.resize(3 * w * h);
    for (std::size_t row = 0; row < h; ++row) {
        for (std::size_t col = 0; col < w; ++col) {
            const std::size_t p = pixels + row * stride + (first + col) * bytesPerPixel;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < bytesPerPixel; ++i) {
                // Bytes are gathered from the most significant down, whichever order the dump
                // uses. With the least significant first, 10 20 30 00 in hex becomes 0x00302010.
                const std::size_t byte = msbFirst ? i : bytesPerPixel - 1 - i;
                value = (value << 8) | static_cast<std::uint8_t>(data[p + byte]);
            }
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint32_t mask = masks[c];
                // An empty mask has no lowest set bit for __builtin_ctz to find and would make max
                // zero, a division by zero below. The channel keeps the 0 that resize gave it.
                if (mask == 0)
                    continue;
                const int shift = __builtin_ctz(mask);
                const std::uint32_t max = mask >> shift;
                const std::uint32_t level = (value & mask) >> shift;
                // Scales a channel of any width to 0..255. Mask 0xF800 gives shift 11 and max 31,
                // so level 31 becomes 255 and level 15 becomes 123.
                image.rgb[3 * (row * w + col) + c] = static_cast<std::uint8_t>(level * 255 / max);
            }
        }
    }
    return image;
}

std::string xwdDump(const Xvfb& x, const std::string& wid) {
    const Outcome r = x.tool({"xwd", "-id", wid, "-silent"});
    if (!r.ok())
        throw std::runtime_error("xwd " + r.describe());
    return r.out;
}

Shot screenshot(const Xvfb& x, const std::string& wid) {
    const auto since = Clock::now();
    const std::string dump = xwdDump(x, wid);
    // Read before parsing, so that the time spent decoding does not widen the interval.
    const auto until = Clock::now();
    return {parseXwd(dump), since, until};
}

Shot firstFrame(const Xvfb& x, const std::string& wid) {
    const auto deadline = Clock::now() + WindowTimeout;
    for (;;) {
        Shot image = screenshot(x, wid);
        if (!std::all_of(image.rgb.begin(), image.rgb.end(), [](auto v) { return v == 0; }))
            return image;
        // The deadline is tested only after a black look, so a picture that arrives late is still
        // returned.
        if (Clock::now() > deadline)
            throw std::runtime_error("the window stayed all black for " +
                                     std::to_string(WindowTimeout.count()) +
                                     " s: the game drew no frame");
    }
}

Shot steadyFrame(const Xvfb& x, const std::string& wid) {
    // The ball moves in every frame, so a new frame is a new picture. The looks follow each
    // other at once and compare the dumps as they come: under an emulator, reading a whole
    // picture takes longer than a frame.
    constexpr int changesInARow = 3;
    const auto deadline = Clock::now() + 20s;
    // The picture is dropped: this call only waits, so that the change from black to the first
    // frame is not counted as motion.
    firstFrame(x, wid);
    std::string last = xwdDump(x, wid);
    auto lastChange = Clock::now();
    int changes = 0;
    for (;;) {
        const auto since = Clock::now();
        std::string next = xwdDump(x, wid);
        const auto until = Clock::now();
        // An unchanged look leaves lastChange alone, so gaps run from change to change. Starting
        // at 0, changes at 100, 200, 600, 700 and 800 ms count 1, 2, 1, 2, 3, and the last one
        // returns.
        if (next != last) {
            // Seen within StallTime of the look that saw the last change, or a run of its own.
            changes = until - lastChange <= StallTime ? changes + 1 : 1;
            lastChange = until;
            last = std::move(next);
            if (changes == changesInARow)
                return {parseXwd(last), since, until};
        }
        if (until > deadline)
            throw std::runtime_error("the game drew no new picture every " +
                                     std::to_string(StallTime.count()) +
                                     " ms for 20 s: too slow for a window test");
    }
}

void key(const Xvfb& x, const std::string& action, const std::string& keyName) {
    const Outcome r = x.tool({"xdotool", action, keyName});
    if (!r.ok())
        throw std::runtime_error("xdotool " + action + " " + keyName + ": " + r.describe());
}

GameUnderTest gameUnderTest() {
    const char* program = std::getenv("RALLO_GAME");
    // An empty variable counts as unset, and the build's own program is used.
    if (program == nullptr || *program == '\0')
        return {emulation::commandFor(RALLO_PARVOLO), RALLO_SOURCE_DIR};
    const char* dir = std::getenv("RALLO_GAME_DIR");
    // There is no fallback to the source folder here, since that would run the named program with
    // another tree's assets.
    if (dir == nullptr || *dir == '\0')
        throw std::runtime_error("RALLO_GAME is set but RALLO_GAME_DIR, its data folder, is not");
    return {emulation::commandFor(program), dir};
}

void GameWindow::SetUp() {
    // The server comes first because the game's environment needs its display name.
    xvfb_.emplace();
    const GameUnderTest game = gameUnderTest();
    SpawnOptions options{
        .cwd = game.cwd,
        .env = {.set = {{"DISPLAY", xvfb_->display()}, {"DBUS_SESSION_BUS_ADDRESS", "disabled"}},
                .unset = {"SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "WAYLAND_DISPLAY"}},
        .displayFd = -1};
    game_.emplace(game.argv, options);

    const WindowWait wait{.name = "^Rallo$",
                          .timeout = WindowTimeout,
                          .settle = WindowSettle,
                          .running = [this] { return game_->running(); }};
    const XTool tool = [this](const std::vector<std::string>& argv) { return xvfb_->tool(argv); };
    const SettledWindow found = settledWindow(tool, wait);
    // A fatal failure in SetUp makes gtest skip the test body, so tests can rely on window_ being
    // set.
    ASSERT_FALSE(found.id.empty()) << found.failure << "\ngame: " << gameState();
    window_ = found.id;
}

void GameWindow::closeAndExpectCleanExit() {
    // A person closes a game they see playing: the deadline runs from there, not from a game
    // still starting (an emulated one can take seconds more to draw steadily).
    steadyFrame(*xvfb_, window_);
    // The closing program is also run through the build's emulator, and takes the window id as its
    // last argument.
    std::vector<std::string> close = emulation::commandFor(RALLO_CLOSE_WINDOW);
    close.push_back(window_);
    const Outcome closed = xvfb_->tool(close);
    ASSERT_TRUE(closed.ok()) << "close_window " << closed.describe();
    expectCleanExit("its window was closed");
}

void GameWindow::expectCleanExit(const std::string& after) {
    const auto status = game_->wait(5s);
    ASSERT_TRUE(status) << "the game is still running 5 s after " << after;
    // WEXITSTATUS means something only after a normal exit, hence the order; a game killed by a
    // signal fails here.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << gameState();
    EXPECT_EQ(game_->out(), "");
    EXPECT_EQ(game_->err(), "");
}

std::string GameWindow::gameState() {
    // A zero wait only polls, so this can describe a running game without blocking.
    // expectCleanExit calls it after its own wait, so it relies on wait answering again for an
    // ended process.
    const auto status = game_->wait(0s);
    return (status ? describeStatus(*status) : std::string("still running")) +
           "; stdout: " + game_->out() + "; stderr: " + game_->err();
}

} // namespace xharness
