// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT
//
// A cross build's programs run on the build machine through the emulator that CMake names
// (CMAKE_CROSSCOMPILING_EMULATOR); a native build's run directly. The harnesses start every
// program of the build this way, whichever program it is.
#pragma once

#include <string>
#include <vector>

namespace emulation {

// The emulator's command words; empty in a native build.
const std::vector<std::string>& emulator();

inline bool emulated() {
    return !emulator().empty();
}

// The command line that runs one of the build's programs on this machine.
std::vector<std::string> commandFor(std::string program);

} // namespace emulation
