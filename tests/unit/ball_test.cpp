// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "ball/ball.hpp"
#include "random.hpp"

#include <gtest/gtest.h>

namespace rallo {
namespace {

class BallTest : public ::testing::Test {
  protected:
    void SetUp() override { seedRandom(); }
    void TearDown() override { seedRandom(); }
};

TEST_F(BallTest, EveryRunServesTheSameFirstBall) {
    Ball ball = NewBall();
    EXPECT_EQ(x(ball), 312.0f);
    EXPECT_EQ(y(ball), 232.0f);
    EXPECT_EQ(vx(ball), -53.46076965332031f);
    EXPECT_EQ(vy(ball), 193.70802307128906f);
}

TEST_F(BallTest, TheNextBallTakesTheNextTwoDraws) {
    NewBall();
    RandomState expected = initialRandomState;
    next(expected);
    next(expected);
    const double r1 = rand(2.0);
    const double r2 = rand(2.0);
    state = expected;
    Ball ball = NewBall();
    EXPECT_EQ(x(ball), 312.0f);
    EXPECT_EQ(y(ball), 232.0f);
    EXPECT_EQ(vx(ball), static_cast<float>(100.0 * (r1 - 1.0)));
    EXPECT_EQ(vy(ball), static_cast<float>(300.0 * (r2 - 1.0)));
}

TEST_F(BallTest, ResetYTouchesOnlyY) {
    Ball ball = NewBall();
    setY(ball, -3.5f);
    reset_y(ball);
    EXPECT_EQ(y(ball), 0.0f);
    EXPECT_EQ(x(ball), 312.0f);
    EXPECT_EQ(vx(ball), -53.46076965332031f);
    EXPECT_EQ(vy(ball), 193.70802307128906f);
}

TEST_F(BallTest, MovesByVelocityTimesDt) {
    Ball ball = NewBall();
    vx(ball) = 100.0f;
    dtx(ball, 0.0f);
    EXPECT_EQ(x(ball), 312.0f);
    dtx(ball, 0.5f);
    EXPECT_EQ(x(ball), 362.0f); // written through the reference, read by the next move
    vy(ball) = -40.0f;
    dty(ball, 0.25f);
    EXPECT_EQ(y(ball), 222.0f);
}

// Product and sum are each rounded to float: a fused multiply-add would keep the exact
// product and land one step away.
TEST_F(BallTest, MoveRoundsTheProductBeforeTheSum) {
    Ball ball = NewBall();
    const float v = 1.0f + 0x1.0p-23f;
    vx(ball) = v;
    setX(ball, -1.0f);
    dtx(ball, v);
    volatile float product = v * v;
    EXPECT_EQ(x(ball), -1.0f + product);
    EXPECT_EQ(x(ball), 0x1.0p-22f);

    // Nor is the move made in double and rounded once: that lands the first ball one step
    // off after a 0.357 s frame, on either axis.
    seedRandom();
    Ball first = NewBall();
    dtx(first, 0.357f);
    dty(first, 0.357f);
    EXPECT_EQ(x(first), 0x1.24ea1cp+8f);
    EXPECT_EQ(y(first), 0x1.2d275cp+8f);
}

} // namespace
} // namespace rallo
