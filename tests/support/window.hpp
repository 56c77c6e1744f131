// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The game's window, found as every test that plays the game in a real window finds it: the
// window tests, and through the settled_window program the shell checks (install, valgrind).
#pragma once

#include "process.hpp"

#include <functional>
#include <string>
#include <vector>

namespace support {

// Runs an X client to its end on the window's server.
using XTool = std::function<Outcome(const std::vector<std::string>&)>;

struct WindowWait {
    std::string name;              // the window's name, as a regular expression for xdotool
    Clock::duration timeout;       // from the first look
    Clock::duration settle;        // how long it stays the one window of that name
    std::function<bool()> running; // whether the game still runs
};

struct SettledWindow {
    std::string id; // empty: none settled, and `failure` says why
    std::string failure;
    Clock::duration waited{};
};

// SDL makes its window anew when it gives it an OpenGL renderer, so a window found at once
// may be gone a moment later: the window is the one found once it has been the only visible
// window of its name, the same one, for `settle`. Gives up when the game ends or the timeout
// passes.
SettledWindow settledWindow(const XTool& tool, const WindowWait& wait);

} // namespace support
