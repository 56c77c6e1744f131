// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "random.hpp"
#include "trace.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace rallo {
namespace {

// Checks the random generator against exact values, from raw 64-bit outputs up to the scaled
// numbers of `rand` and the failures it raises. `rand` draws from the global `state`, so each test
// starts from the fixed seed and puts it back afterwards. The expected numbers therefore depend on
// how many draws came before them within the test.
class RandomTest : public ::testing::Test {
  protected:
    void SetUp() override { seedRandom(); }
    void TearDown() override { seedRandom(); }
};

TEST_F(RandomTest, FirstOutputsFromTheFixedState) {
    RandomState s = initialRandomState;
    EXPECT_EQ(next(s), 0x3B91F99120E06FCFu);
    EXPECT_EQ(next(s), 0xD2A614D714111ED8u);
    EXPECT_EQ(next(s), 0x5555A2BCF737D805u);
    EXPECT_EQ(next(s), 0xFD4F9F38C25BBC65u);
}

TEST_F(RandomTest, FirstDrawsGiveTheFirstServe) {
    // The first output, 0x3B91F99120E06FCF, is about 0.2327 of 2^64, and twice that is 0.4654.
    EXPECT_EQ(rand(2.0), 0.46539229952191175);
    EXPECT_EQ(rand(2.0), 1.6456934023082188);
}

TEST_F(RandomTest, RotlWrapsTheShiftCount) {
    EXPECT_EQ(rotl(0x8000000000000001u, 1), 0x0000000000000003u);
    EXPECT_EQ(rotl(0x0123456789ABCDEFu, 0), 0x0123456789ABCDEFu);
    // Shifting a 64-bit value by 64 is undefined in C++, so counts 0 and 64 need care in a
    // rotation built from two shifts.
    EXPECT_EQ(rotl(0x0123456789ABCDEFu, 64), 0x0123456789ABCDEFu);
    EXPECT_EQ(rotl(0x0123456789ABCDEFu, 36), 0x9ABCDEF012345678u);
    EXPECT_EQ(rotl(0xF000000000000000u, 4), 0x000000000000000Fu);
}

// The low 12 bits of an output are dropped; the top 52 make the fraction.
TEST_F(RandomTest, ExtremeOutputsStayInsideTheHalfOpenRange) {
    for (const double max : {2.0, 0.5}) {
        state = {0, 0xFFF}; // output 0x0000000000000FFF
        EXPECT_EQ(rand(max), 0.0);
        state = {0xFFFFFFFFFFFFF000u, 0xFFF}; // output with all 64 bits set
        EXPECT_EQ(rand(max), max * (1.0 - std::ldexp(1.0, -52)));
    }
}

TEST_F(RandomTest, ZeroMaximumStillAdvancesTheState) {
    EXPECT_EQ(rand(0.0), 0.0);
    // This is the second draw of the fixed sequence, so the zero maximum used up the first.
    EXPECT_EQ(rand(2.0), 1.6456934023082188);
}

TEST_F(RandomTest, MaximumOutsideTheRangeIsRefusedBeforeDrawing) {
    struct Case {
        double max;
        const char* message;
    };
    const Case cases[] = {
        {-1.0, "value out of range: -1 notin 0 .. inf"},
        {-0.25, "value out of range: -0.25 notin 0 .. inf"},
        {std::numeric_limits<double>::quiet_NaN(), "value out of range: nan notin 0 .. inf"},
    };
    for (const Case& c : cases) {
        try {
            rand(c.max);
            ADD_FAILURE() << "no failure for " << c.max;
        } catch (const RangeDefect& defect) {
            EXPECT_EQ(defect.kind(), "RangeDefect");
            EXPECT_EQ(defect.message(), c.message);
        }
    }
    // Compared before the next `rand`, which draws and so changes the state.
    EXPECT_EQ(state.s0, initialRandomState.s0);
    EXPECT_EQ(state.s1, initialRandomState.s1);
    EXPECT_EQ(rand(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
}

} // namespace
} // namespace rallo
