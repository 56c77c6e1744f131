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
    v = min(max(v, -speedLimit), speedLimit);
}

} // namespace

std::unique_ptr<Game> newGame() {
    RALLO_TRACE("newGame");
    // Braced initialisation runs left to right: the paddles, then the ball's two draws.
    return std::make_unique<Game>(Game{{false, false, false},
                                       newPaddle(static_cast<float>(PaddleWidth)),
                                       newPaddle(static_cast<float>(WindowWidth - 2 * PaddleWidth)),
                                       NewBall(),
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
    RALLO_TRACE_LINE();
    updatePlayer(game, dt);
    RALLO_TRACE_LINE();
    updateOpponent(game, dt);
    RALLO_TRACE_LINE();
    updateBall(game, dt);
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
        static_cast<double>(y(game.ball) + static_cast<float>(BallSize) / 2.0f);
    const double paddleCentre = static_cast<double>(game.opponent.y) + PaddleHeight / 2.0;
    const double d = ballCentre - paddleCentre;
    const double travel = static_cast<double>(PaddleSpeed) * static_cast<double>(dt);
    float step = 0.0f;
    // Never past the target, so a nearby ball is met exactly centred.
    if (d > 0.0)
        step = static_cast<float>(min(d, travel));
    else if (d < 0.0)
        step = static_cast<float>(max(d, -travel));
    float& paddleY = game.opponent.y;
    paddleY = paddleY + step;
    // The lowest the ball's top edge can go; the paddle never overshoots its target
    // (ball y - 24), so this bound is never reached.
    paddleY = min(max(paddleY, 0.0f), static_cast<float>(WindowHeight - BallSize));
}

void updateBall(Game& game, float dt) {
    RALLO_TRACE("updateBall");
    Ball& ball = game.ball;
    RALLO_TRACE_LINE();
    dtx(ball, dt);
    dty(ball, dt);

    // A wall reverses the vertical motion and speeds up the horizontal one.
    RALLO_TRACE_LINE();
    if (y(ball) < 0.0f) {
        reset_y(ball);
        bounce(vy(ball));
        speedup(vx(ball));
    } else if (y(ball) + static_cast<float>(BallSize) > static_cast<float>(WindowHeight)) {
        setY(ball, static_cast<float>(WindowHeight - BallSize));
        bounce(vy(ball));
        speedup(vx(ball));
    }

    // A paddle sends the ball back from its face, whichever side it was touched on.
    RALLO_TRACE_LINE();
    if (collision(ball, game.player)) {
        setX(ball, game.player.x + static_cast<float>(PaddleWidth));
        bounce(vx(ball));
        speedup(vy(ball));
    } else if (collision(ball, game.opponent)) {
        setX(ball, game.opponent.x - static_cast<float>(BallSize));
        bounce(vx(ball));
        speedup(vy(ball));
    }

    // The side that kept the ball in scores once it is wholly out; the serve follows.
    RALLO_TRACE_LINE();
    if (x(ball) + static_cast<float>(BallSize) < 0.0f) {
        game.opponentScore += 1;
        ball = NewBall();
    } else if (x(ball) > static_cast<float>(WindowWidth)) {
        game.playerScore += 1;
        ball = NewBall();
    }
}

bool collision(const Ball& ball, const Paddle& paddle) {
    RALLO_TRACE("collision");
    // Strict comparisons: rectangles that only touch still collide.
    if (x(ball) > paddle.x + static_cast<float>(PaddleWidth))
        return false;
    if (paddle.x > x(ball) + static_cast<float>(BallSize))
        return false;
    if (y(ball) > paddle.y + static_cast<float>(PaddleHeight))
        return false;
    if (paddle.y > y(ball) + static_cast<float>(BallSize))
        return false;
    return true;
}

void bounce(float& v) {
    RALLO_TRACE("bounce");
    v = v * -1.0f;
    limit(v);
}

void speedup(float& v) {
    RALLO_TRACE("speedup");
    RALLO_TRACE_LINE();
    const float factor = static_cast<float>(1.0 + rand(0.5));
    v = v * factor;
    limit(v);
}

} // namespace rallo
