// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The ball. Its position changes only through its own operations; vx() and vy() hand out its
// velocity as writable references, through which the game's bounces change it.
#pragma once

#include <cfloat>

// Every float and double operation rounds to its own type, so that the ball takes the same path
// on every machine. x87's wider registers (the 32-bit x86 default) land it elsewhere; CMake
// builds there with SSE2, and this holds every build, tests and all, to it.
static_assert(FLT_EVAL_METHOD == 0,
              "floats must be evaluated in their own type: on 32-bit x86, -msse2 -mfpmath=sse");

namespace rallo {

class Ball {
  public:
    friend Ball NewBall();
    friend float x(const Ball& ball) noexcept;
    friend float y(const Ball& ball) noexcept;
    friend float& vx(Ball& ball) noexcept;
    friend float& vy(Ball& ball) noexcept;
    friend void setX(Ball& ball, float value) noexcept;
    friend void setY(Ball& ball, float value) noexcept;
    friend void dtx(Ball& ball, float dt) noexcept;
    friend void dty(Ball& ball, float dt) noexcept;
    friend void reset_y(Ball& ball) noexcept;

  private:
    Ball() = default;
    float x_ = 0;
    float y_ = 0;
    float vx_ = 0;
    float vy_ = 0;
};

// A ball at the centre of the court with a velocity from the next two random draws.
Ball NewBall();

float x(const Ball& ball) noexcept;
float y(const Ball& ball) noexcept;
// The velocity components themselves, writable: bounce and speedup in src/game.cpp change them
// through these references.
float& vx(Ball& ball) noexcept;
float& vy(Ball& ball) noexcept;
void setX(Ball& ball, float value) noexcept;
void setY(Ball& ball, float value) noexcept;
// Moves the ball by one frame of its velocity along one axis.
void dtx(Ball& ball, float dt) noexcept;
void dty(Ball& ball, float dt) noexcept;
// Puts the ball back on the top wall.
void reset_y(Ball& ball) noexcept;

} // namespace rallo
