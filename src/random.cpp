// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "random.hpp"

#include "trace.hpp"

#include <bit>
#include <charconv>
#include <limits>
#include <string>

namespace rallo {

// Turns a shared 128-bit state into repeatable doubles: each draw checks its bound, steps the
// state once and scales the output. Nothing locks the state, so draws must not run concurrently.
RandomState state = initialRandomState;

namespace {

std::string decimal(double value) {
    char text[32];
    // The shortest round-trip form of a double needs at most 24 characters, so 32 always suffice.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

void seedRandom() noexcept {
    state = initialRandomState;
}

std::uint64_t rotl(std::uint64_t x, unsigned k) noexcept {
    RALLO_TRACE("rotl");
    // The outer modulo keeps k = 0 from shifting by 64, which is undefined; both shifts are then 0
    // and x returns unchanged.
    return (x << (k % 64)) | (x >> ((64 - k % 64) % 64));
}

std::uint64_t next(RandomState& s) noexcept {
    RALLO_TRACE("next");
    const std::uint64_t result = s.s0 + s.s1;
    // Taken before s0 is overwritten, since both new words need the old mix.
    const std::uint64_t t = s.s1 ^ s.s0;
    s.s0 = RALLO_TRACED(rotl)(s.s0, 55u) ^ t ^ (t << 14);
    s.s1 = RALLO_TRACED(rotl)(t, 36u);
    return result;
}

double rand(double max) {
    RALLO_TRACE("rand");
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Written so that NaN is refused as well: it lies in no range. Every comparison with NaN is
    // false, so the De Morgan form that clang-tidy offers (max < 0.0 || max > infinity) would let
    // it through.
    if (!(max >= 0.0 && max <= infinity)) // NOLINT(readability-simplify-boolean-expr): NaN
        throw RangeDefect("value out of range: " + decimal(max) + " notin " + decimal(0.0) +
                          " .. " + decimal(infinity));
    const std::uint64_t x = RALLO_TRACED(next)(state);
    const double u = std::bit_cast<double>((x >> 12) | 0x3FF0000000000000u);
    return (u - 1.0) * max;
}

} // namespace rallo
