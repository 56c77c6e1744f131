// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The game's one source of chance: xoroshiro128+ (55, 14, 36) from a fixed state, so every
// run serves the same first ball.
#pragma once

#include <cstdint>

namespace rallo {

struct RandomState {
    std::uint64_t s0;
    std::uint64_t s1;
};

inline constexpr RandomState initialRandomState{0x69B4C98CB8530805u, 0xD1DD3004688D67CAu};

// The process-wide generator state that `rand` draws from.
extern RandomState state;

// Gives the process-wide generator its fixed starting state.
void seedRandom() noexcept;

std::uint64_t rotl(std::uint64_t x, unsigned k) noexcept;

// Advances `s` by one step and returns that step's output.
std::uint64_t next(RandomState& s) noexcept;

// One uniform draw in [0, max) from the process-wide state; a max outside 0 .. +infinity
// raises RangeDefect before anything is drawn.
double rand(double max);

} // namespace rallo
