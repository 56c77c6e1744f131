// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The game's window for the shell checks, found as the window tests find it (window.hpp).
// Usage: settled_window NAME GAME-PID TIMEOUT-S SETTLE-MS, with DISPLAY set. Prints the window's
// id and how long it took; fails, saying why, when the game ends first or the time runs out.
#include "window.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A game that has died but is not yet reaped by its parent, the shell, has ended too.
bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") != 0;
}

long number(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && value > 0 ? value : -1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace support;
    const long pid = argc == 5 ? number(argv[2]) : -1;
    const long timeout = argc == 5 ? number(argv[3]) : -1;
    const long settle = argc == 5 ? number(argv[4]) : -1;
    if (pid < 0 || timeout < 0 || settle < 0) {
        std::fprintf(stderr, "usage: settled_window NAME GAME-PID TIMEOUT-S SETTLE-MS\n");
        return 2;
    }
    const XTool tool = [](const std::vector<std::string>& command) {
        return run({.argv = command, .env = {}, .cwd = {}, .timeout = 10s});
    };
    const SettledWindow window =
        settledWindow(tool, {.name = argv[1],
                             .timeout = std::chrono::seconds(timeout),
                             .settle = std::chrono::milliseconds(settle),
                             .running = [pid] { return alive(static_cast<pid_t>(pid)); }});
    if (window.id.empty()) {
        std::fprintf(stderr, "settled_window: %s\n", window.failure.c_str());
        return 1;
    }
    std::printf("%s\n", window.id.c_str());
    std::fprintf(stderr, "the window settled after %lld ms\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(window.waited).count()));
    return 0;
}
