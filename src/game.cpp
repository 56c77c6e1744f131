// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "game.hpp"

#include "random.hpp"
#include "trace.hpp"

namespace rallo {

namespace {

constexpr float paddleSpeed = static_cast<float>(PaddleSpeed);
constexpr float speedLimit = static_cast<float>(SpeedLimit);

// Keeps a velocity component within -SpeedLimit .. SpeedLimit.
void limit(float& v) noexcept {
    RALLO_TRACE("limit");
    const float atLeast = RALLO_TRACED(max)(v, -speedLimit);
    v = RALLO_TRACED(min)(atLeast, speedLimit);
}

} // namespace

std::unique_ptr<Game> newGame() {
    RALLO_TRACE("newGame");
    // Braced initialisation runs left to right: the paddles, then the ball's two draws.
    return std::make_unique<Game>(
        Game{{false, false, false},
             RALLO_TRACED(newPaddle)(static_cast<float>(PaddleWidth)),
             RALLO_TRACED(newPaddle)(static_cast<float>(WindowWidth - 2 * PaddleWidth)),
             RALLO_TRACED(NewBall)(),
             0,
             0});
}

Paddle newPaddle(float x) {
    RALLO_TRACE("newPaddle");
    // 32 pixels below the middle of the court, not centred on it.
    return Paddle{x, static_cast<float>((WindowHeight + PaddleHeight) / 2.0)};
}

void update(Game& game, float dt) {
    RALLO_TRACE("update");
    RALLO_TRACED(updatePlayer)(game, dt);
    RALLO_TRACED(updateOpponent)(game, dt);
    RALLO_TRACED(updateBall)(game, dt);
}

void updatePlayer(Game& game, float dt) {
    RALLO_TRACE("updatePlayer");
    float& y = game.player.y;
    // Both keys held move up and then down again: they cancel out.
    if (game.inputs[index(Input::Up)])
        y = y - dt * paddleSpeed;
    if (game.inputs[index(Input::Down)])
        y = y + dt * paddleSpeed;
    if (y < 0.0f)
        y = 0.0f;
    else if (y + static_cast<float>(PaddleHeight) > static_cast<float>(WindowHeight))
        y = static_cast<float>(WindowHeight - PaddleHeight);
}

void updateOpponent(Game& game, float dt) {
    RALLO_TRACE("updateOpponent");
    // Centre on centre: the ball's in float and then widened, the paddle's in double.
    const double ballCentre =
        static_cast<double>(RALLO_TRACED(y)(game.ball) + static_cast<float>(BallSize) / 2.0f);
    const double paddleCentre = static_cast<double>(game.opponent.y) + PaddleHeight / 2.0;
    const double d = ballCentre - paddleCentre;
    const double travel = static_cast<double>(PaddleSpeed) * static_cast<double>(dt);
    float step = 0.0f;
    // Never past the target, so a nearby ball is met exactly centred.
    if (d > 0.0)
        step = static_cast<float>(RALLO_TRACED(min)(d, travel));
    else if (d < 0.0)
        step = static_cast<float>(RALLO_TRACED(max)(d, -travel));
    float& paddleY = game.opponent.y;
    paddleY = paddleY + step;
    // The lowest the ball's top edge can go; the paddle never overshoots its target
    // (ball y - 24), so this bound is never reached.
    const float notAbove = RALLO_TRACED(max)(paddleY, 0.0f);
    paddleY = RALLO_TRACED(min)(notAbove, static_cast<float>(WindowHeight - BallSize));
}

void updateBall(Game& game, float dt) {
    RALLO_TRACE("updateBall");
    Ball& ball = game.ball;
    RALLO_TRACED(dtx)(ball, dt);
    RALLO_TRACED(dty)(ball, dt);

    // A wall reverses the vertical motion and speeds up the horizontal one.
    if (RALLO_TRACED(y)(ball) < 0.0f) {
        RALLO_TRACED(reset_y)(ball);
        RALLO_TRACED(bounce)(RALLO_TRACED(vy)(ball));
        RALLO_TRACED(speedup)(RALLO_TRACED(vx)(ball));
    } else if (RALLO_TRACED(y)(ball) + static_cast<float>(BallSize) >
               static_cast<float>(WindowHeight)) {
        RALLO_TRACED(setY)(ball, static_cast<float>(WindowHeight - BallSize));
        RALLO_TRACED(bounce)(RALLO_TRACED(vy)(ball));
        RALLO_TRACED(speedup)(RALLO_TRACED(vx)(ball));
    }

    // A paddle sends the ball back from its face, whichever side it was touched on.
    if (RALLO_TRACED(collision)(ball, game.player)) {
        RALLO_TRACED(setX)(ball, game.player.x + static_cast<float>(PaddleWidth));
        RALLO_TRACED(bounce)(RALLO_TRACED(vx)(ball));
        RALLO_TRACED(speedup)(RALLO_TRACED(vy)(ball));
    } else if (RALLO_TRACED(collision)(ball, game.opponent)) {
        RALLO_TRACED(setX)(ball, game.opponent.x - static_cast<float>(BallSize));
        RALLO_TRACED(bounce)(RALLO_TRACED(vx)(ball));
        RALLO_TRACED(speedup)(RALLO_TRACED(vy)(ball));
    }

    // The side that kept the ball in scores once it is wholly out; the serve follows.
    if (RALLO_TRACED(x)(ball) + static_cast<float>(BallSize) < 0.0f) {
        game.opponentScore += 1;
        ball = RALLO_TRACED(NewBall)();
    } else if (RALLO_TRACED(x)(ball) > static_cast<float>(WindowWidth)) {
        game.playerScore += 1;
        ball = RALLO_TRACED(NewBall)();
    }
}

bool collision(const Ball& ball, const Paddle& paddle) {
    RALLO_TRACE("collision");
    // Strict comparisons: rectangles that only touch still collide.
    if (RALLO_TRACED(x)(ball) > paddle.x + static_cast<float>(PaddleWidth))
        return false;
    if (paddle.x > RALLO_TRACED(x)(ball) + static_cast<float>(BallSize))
        return false;
    if (RALLO_TRACED(y)(ball) > paddle.y + static_cast<float>(PaddleHeight))
        return false;
    if (paddle.y > RALLO_TRACED(y)(ball) + static_cast<float>(BallSize))
        return false;
    return true;
}

void bounce(float& v) {
    RALLO_TRACE("bounce");
    v = v * -1.0f;
    RALLO_TRACED(limit)(v);
}

void speedup(float& v) {
    RALLO_TRACE("speedup");
    const float factor = static_cast<float>(1.0 + RALLO_TRACED(rand)(0.5));
    v = v * factor;
    RALLO_TRACED(limit)(v);
}

} // namespace rallo
