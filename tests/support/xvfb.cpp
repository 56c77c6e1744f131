// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "xvfb.hpp"

#include "court.hpp"

#include <array>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace support {

Xvfb::Xvfb(Clock::duration startTimeout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    const std::string screen =
        std::to_string(court::ScreenWidth) + "x" + std::to_string(court::ScreenHeight) + "x24";
    try {
        // -noreset: by default the server resets when its last client leaves, and a client that
        // connects during the reset is refused. A test's xdotool ending as the game starts would
        // then make SDL give up on X11 and run the game with no window at all.
        server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                                 "-nolisten", "tcp", "-noreset"},
                        SpawnOptions{.cwd = {}, .env = {}, .displayFd = fds[1]});
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // Xvfb writes the number once it accepts clients, and the newline in a write of its own: it
    // dies if the pipe is closed between the two, so the read goes on up to the newline.
    std::string number;
    const auto deadline = Clock::now() + startTimeout;
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        std::array<char, 32> buf{};
        const ssize_t got = ::read(fds[0], buf.data(), buf.size());
        if (got <= 0)
            break;
        number.append(buf.data(), static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        server_->stop();
        throw std::runtime_error("Xvfb did not report a display; its stderr: " + server_->err());
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() {
    if (server_)
        server_->stop();
}

SpawnOptions Xvfb::toolOptions() const {
    return {.cwd = {}, .env = {.set = {{"DISPLAY", display_}}, .unset = {}}, .displayFd = -1};
}

Outcome Xvfb::tool(const std::vector<std::string>& argv, Clock::duration timeout) const {
    return run({.argv = argv, .env = toolOptions().env, .cwd = {}, .timeout = timeout});
}

} // namespace support
