// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "emulator.hpp"

#include <utility>

namespace emulation {

// Builds command lines: the words of RALLO_EMULATOR are stored once, and commandFor appends the
// program to a copy, leaving the shared list unchanged.
const std::vector<std::string>& emulator() {
    static const std::vector<std::string> words{RALLO_EMULATOR};
    return words;
}

std::vector<std::string> commandFor(std::string program) {
    std::vector<std::string> argv = emulator();
    argv.push_back(std::move(program));
    return argv;
}

} // namespace emulation
