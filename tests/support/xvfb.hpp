// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// A private X server for the tests of the real window.
#pragma once

#include "process.hpp"

#include <optional>
#include <string>
#include <vector>

namespace support {

// Xvfb on a free display (it picks one and reports it through -displayfd), with the screen of
// court.hpp at 24 bits, reachable only by local socket, never reset between clients; ended by its
// PID with this object.
class Xvfb {
  public:
    explicit Xvfb(Clock::duration startTimeout = 10s);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }
    pid_t pid() const { return server_->pid(); }

    // Options that put a program on this server.
    SpawnOptions toolOptions() const;
    // Runs a program on this server to its end.
    Outcome tool(const std::vector<std::string>& argv, Clock::duration timeout = 10s) const;

  private:
    std::optional<Process> server_;
    std::string display_;
};

} // namespace support
