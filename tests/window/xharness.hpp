// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Harness for tests of the real game window: the game started in a private X server (the shared
// support's), and the tools a person's desktop would use to look at the window, press keys and
// close it. Every process started here is killed and reaped by its PID when its guard goes out
// of scope, also when an assertion fails half way.
//
// Frame time: the tests run natively, under ASan, under qemu for a cross build and against the
// game installed in other Debian roots, beside other work, so a frame may take far longer than
// vsync's 16 ms. A test assumes no frame time: a bound on what the game does in a frame allows
// a FrameAllowance at least, and more where the test measures the game slower (court_test's
// bound on the motion after a key is released, from the paddle's steps while it was held). A
// test that times what the game does starts from steadyFrame, past the start-up stall. Waits
// for something to show on the screen are deadlines of seconds, never a count of frames.
#pragma once

#include "support/court.hpp"
#include "support/emulator.hpp"
#include "support/process.hpp"
#include "support/window.hpp"
#include "support/xvfb.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xharness {

using namespace support;
using court::Image;
using court::Rgb;

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

// Absolute position and size of a window, as xwininfo reports them.
Geometry windowGeometry(const Xvfb& x, const std::string& wid);

// Reads an XWD dump of a TrueColor or DirectColor window (ZPixmap, 16, 24 or 32 bits per pixel).
Image parseXwd(std::string_view data);
// Only `width` columns of it from column `left` on: a few columns read in a fraction of the time
// the whole picture takes, which counts where the test program itself runs under an emulator.
Image parseXwdColumns(std::string_view data, int left, int width);

// The window's exact pixels as an XWD dump, read from the server by `xwd`.
std::string xwdDump(const Xvfb& x, const std::string& wid);

// A screenshot and when it was taken: the server copied its pixels at some instant between
// `since` and `until`, on this process's steady clock. Both bound that instant whatever the
// load: `since` is read before xwd starts, `until` once it has ended.
struct Shot : Image {
    Clock::time_point since;
    Clock::time_point until;
};

Shot screenshot(const Xvfb& x, const std::string& wid);

// How long the window, and then its first frame, may take: natively they follow at once, but
// on a loaded two-core machine SDL's OpenGL window, made anew for the renderer, has taken over
// 20 s to appear, and an emulated game compiling its shaders more than 5 s to draw.
inline constexpr auto WindowTimeout = 30s;

// The first frame the game presented: the window can be mapped before it, and shows all black
// until then (the court is never all black: the paddles are white).
Shot firstFrame(const Xvfb& x, const std::string& wid);

// The least a bound on the game's work in one frame allows: a game that keeps up draws a frame
// every 16 ms under Xvfb, an emulated one beside other work 40 ms and more.
inline constexpr auto FrameAllowance = std::chrono::milliseconds(40);

// A frame of the game once it draws steadily: new pictures several times in a row, none longer
// than StallTime after the last. Right after its first frame, a game may stall for a second or
// more (llvmpipe compiling its shaders, slowly under an emulator and with no shader cache); a
// key pressed and released within one such frame is never seen. A slow frame is no stall: an
// emulated game on a loaded machine takes 40 to 60 ms, and the tests' holds of half a second
// and more span two frames even of StallTime. Throws when the game never gets there within the
// deadline.
inline constexpr auto StallTime = std::chrono::milliseconds(250);
Shot steadyFrame(const Xvfb& x, const std::string& wid);

// Presses or releases a key the way a keyboard does (XTEST, to the focused window).
void key(const Xvfb& x, const std::string& action, const std::string& keyName);

// The game under test and the folder it starts in: the build's own program from the repository
// root, or an installed one (a package in another Debian root, say) named by RALLO_GAME and
// started in RALLO_GAME_DIR, where its ./assets are. Either runs through the build's emulator.
struct GameUnderTest {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
};

GameUnderTest gameUnderTest();

// A fixture that runs the game in its own X server and finds its window. The game is declared
// after the server, so it is killed first.
class GameWindow : public ::testing::Test {
  protected:
    void SetUp() override;

    // Closes the window as a person does, once the game draws steadily; the game must end
    // cleanly and quietly within 5 s.
    void closeAndExpectCleanExit();
    // The game ends within 5 s with status 0 and nothing on either stream; `after` names what
    // should have ended it.
    void expectCleanExit(const std::string& after);

    // What became of the game, for failure messages.
    std::string gameState();

    static constexpr auto WindowSettle = 300ms;

    std::optional<Xvfb> xvfb_;
    std::optional<Process> game_;
    std::string window_;
};

} // namespace xharness
