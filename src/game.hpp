// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The state of the match and the rules that advance it, one turn at a time. No SDL here.
#pragma once

#include "ball/ball.hpp"
#include "trace.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace rallo {

inline constexpr int WindowWidth = 640;
inline constexpr int WindowHeight = 480;
inline constexpr int PaddleWidth = 16;
inline constexpr int PaddleHeight = 64;
inline constexpr int BallSize = 16;
inline constexpr int PaddleSpeed = 400;
inline constexpr int SpeedLimit = 1000;
inline constexpr int FontSize = 64;

// A box on the court, in pixels from its top-left corner.
struct Box {
    int x, y, w, h;
};
// The score text is stretched into this box at the top centre, whatever its length.
inline constexpr Box ScoreBox{256, 0, 128, 64};

enum class Input : std::uint8_t { Up, Down, None };

inline constexpr std::size_t index(Input input) noexcept {
    return static_cast<std::size_t>(input);
}

struct Paddle {
    float x; // left edge, fixed for the whole match
    float y; // top edge
};

struct Game {
    std::array<bool, 3> inputs; // held keys, indexed by Input
    Paddle player;              // left, on the arrow keys
    Paddle opponent;            // right, the computer's
    Ball ball;
    std::uint64_t playerScore;
    std::uint64_t opponentScore;
};

std::unique_ptr<Game> newGame();
Paddle newPaddle(float x);

// One turn: both paddles, then the ball.
void update(Game& game, float dt);
void updatePlayer(Game& game, float dt);
void updateOpponent(Game& game, float dt);
void updateBall(Game& game, float dt);

// True when the ball and the paddle overlap or touch.
bool collision(const Ball& ball, const Paddle& paddle);
// Reverses a velocity component and keeps it within the speed limit.
void bounce(float& v);
// Grows a velocity component by a random factor from 1 to 1.5, within the speed limit.
void speedup(float& v);

// Ties keep the first argument, and a second argument that is not a number gives way to
// the first, so a bound passed second always replaces a NaN.
template <std::floating_point T> T min(T a, T b) noexcept {
    RALLO_TRACE("min");
    return (a <= b || b != b) ? a : b;
}
template <std::floating_point T> T max(T a, T b) noexcept {
    RALLO_TRACE("max");
    return (a >= b || b != b) ? a : b;
}

} // namespace rallo
