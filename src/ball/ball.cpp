// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "ball/ball.hpp"

#include "game.hpp"
#include "random.hpp"
#include "trace.hpp"

namespace rallo {

Ball NewBall() {
    RALLO_TRACE("NewBall");
    Ball ball;
    // Position is the top-left corner, so half the ball's size comes off the court's middle: 320 -
    // 8 = 312 across, 240 - 8 = 232 down.
    ball.x_ = static_cast<float>(WindowWidth / 2.0 - BallSize / 2.0);
    ball.y_ = static_cast<float>(WindowHeight / 2.0 - BallSize / 2.0);
    // Horizontal draw first: swapping these two lines would change every serve for a given seed. A
    // draw of 0.5 gives 100 * (0.5 - 1) = -50, towards the player.
    ball.vx_ = static_cast<float>(100.0 * (RALLO_TRACED(rand)(2.0) - 1.0));
    ball.vy_ = static_cast<float>(300.0 * (RALLO_TRACED(rand)(2.0) - 1.0));
    return ball;
}

float x(const Ball& ball) noexcept {
    RALLO_TRACE("x");
    return ball.x_;
}

float y(const Ball& ball) noexcept {
    RALLO_TRACE("y");
    return ball.y_;
}

float& vx(Ball& ball) noexcept {
    RALLO_TRACE("vx");
    return ball.vx_;
}

float& vy(Ball& ball) noexcept {
    RALLO_TRACE("vy");
    return ball.vy_;
}

void setX(Ball& ball, float value) noexcept {
    RALLO_TRACE("x=");
    ball.x_ = value;
}

void setY(Ball& ball, float value) noexcept {
    RALLO_TRACE("y=");
    ball.y_ = value;
}

// Product and sum each rounded to float: no wider step and no fused multiply-add.
void dtx(Ball& ball, float dt) noexcept {
    RALLO_TRACE("dtx");
    const float step = ball.vx_ * dt;
    ball.x_ = ball.x_ + step;
}

// No wall check here; updateBall tests the edges after both moves.
void dty(Ball& ball, float dt) noexcept {
    RALLO_TRACE("dty");
    const float step = ball.vy_ * dt;
    ball.y_ = ball.y_ + step;
}

// Leaves the velocity alone, so updateBall must also bounce vy.
void reset_y(Ball& ball) noexcept {
    RALLO_TRACE("reset_y");
    ball.y_ = 0;
}

} // namespace rallo
