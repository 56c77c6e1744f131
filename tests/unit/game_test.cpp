// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "game.hpp"
#include "random.hpp"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace rallo {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

class RulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        seedRandom();
        game = newGame();
    }
    void TearDown() override { seedRandom(); }

    // Puts the ball where a case wants it, leaving the random source untouched.
    void place(float bx, float by, float bvx, float bvy) {
        setX(game->ball, bx);
        setY(game->ball, by);
        vx(game->ball) = bvx;
        vy(game->ball) = bvy;
    }

    // The next draws of rand(0.5), taken from a copy so the game still gets them.
    static float factor(int which) {
        RandomState copy = state;
        std::uint64_t output = 0;
        for (int i = 0; i <= which; ++i)
            output = next(copy);
        const double u = std::bit_cast<double>((output >> 12) | 0x3FF0000000000000u);
        return static_cast<float>(1.0 + (u - 1.0) * 0.5);
    }

    // The next draw of rand(max) will be r, rounded down to the generator's grid.
    static void forceDraw(double r, double max) {
        const auto fraction = static_cast<std::uint64_t>(r / max * 0x1.0p52);
        state = {fraction << 12, 0};
    }

    std::unique_ptr<Game> game;
};

TEST_F(RulesTest, NewGameStartsTheMatch) {
    for (const bool held : game->inputs)
        EXPECT_FALSE(held);
    EXPECT_EQ(game->player.x, 16.0f);
    EXPECT_EQ(game->player.y, 272.0f);
    EXPECT_EQ(game->opponent.x, 608.0f);
    EXPECT_EQ(game->opponent.y, 272.0f);
    EXPECT_EQ(x(game->ball), 312.0f);
    EXPECT_EQ(y(game->ball), 232.0f);
    EXPECT_EQ(vx(game->ball), -53.46076965332031f);
    EXPECT_EQ(vy(game->ball), 193.70802307128906f);
    EXPECT_EQ(game->playerScore, 0u);
    EXPECT_EQ(game->opponentScore, 0u);
    const Paddle paddle = newPaddle(0.0f);
    EXPECT_EQ(paddle.x, 0.0f);
    EXPECT_EQ(paddle.y + static_cast<float>(PaddleHeight), 336.0f);
}

TEST_F(RulesTest, PlayerPaddleFollowsTheKeysWithinTheCourt) {
    struct Case {
        const char* label;
        bool up, down, other;
        float y, dt, expected;
    };
    const Case cases[] = {
        {"nothing held", false, false, false, 272, 0.1f, 272},
        {"up at 400 px/s", true, false, false, 272, 0.05f, 252},
        {"down at 400 px/s", false, true, false, 272, 0.05f, 292},
        {"both held cancel", true, true, false, 272, 0.05f, 272},
        {"any other key moves nothing", false, false, true, 272, 0.05f, 272},
        {"up at the top edge is pushed back onto it", true, false, false, 0, 0.05f, 0},
        {"the bottom edge exactly on 480 stays", false, false, false, 416, 0.05f, 416},
        {"a long frame down stops at the bottom", false, true, false, 272, 1.0f, 416},
        {"a long frame up stops at the top", true, false, false, 10, 1.0f, 0},
        {"the clamp runs with no key held, below", false, false, false, 500, 0.0f, 416},
        {"the clamp runs with no key held, above", false, false, false, -3, 0.0f, 0},
        {"up: the product rounded before the sum", true, false, false, 272, 0.01118f,
         0x1.0b872cp+8f},
        {"down: the product rounded before the sum", false, true, false, 272, 0.01118f,
         0x1.1478d4p+8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        game->inputs = {c.up, c.down, c.other};
        game->player.y = c.y;
        updatePlayer(*game, c.dt);
        EXPECT_EQ(game->player.y, c.expected)
            << "the rows expected are those of 400 px/s; PaddleSpeed is " << PaddleSpeed;
        EXPECT_EQ(game->player.x, 16.0f);
        EXPECT_EQ(game->inputs[index(Input::None)], c.other); // read, never written
    }
}

TEST_F(RulesTest, OpponentChasesTheBallAtPaddleSpeed) {
    const float dt = 6.67f / 400.0f;
    const float oneFrame = static_cast<float>(400.0 * static_cast<double>(dt));
    struct Case {
        float ballY, paddleY, dt, expected;
    };
    const Case cases[] = {
        {129, 100, dt, 105},            // centres 5 apart: lands centred
        {224, 100, dt, 100 + oneFrame}, // 100 apart: one frame's travel
        {30, 100, dt, 100 - oneFrame},  // and upwards
        {124, 100, dt, 100},            // level: stays
        {10, 20, 1.0f, 0},              // target above the court: held at the top
        {464, 272, 10.0f, 440},         // the lowest target, ball y - 24
        {200, 100, nan, 176},           // a NaN frame gives way to the distance
        {124 + 0x1p-17f, 100, dt, 100}, // the ball's centre summed in float drops the fraction
        {24, 0x1p-20f, dt, 0},          // the paddle's centre in double keeps it
    };
    for (const Case& c : cases) {
        place(300, c.ballY, 0, 0);
        game->opponent.y = c.paddleY;
        updateOpponent(*game, c.dt);
        EXPECT_EQ(game->opponent.y, c.expected)
            << "ball " << c.ballY << " paddle " << c.paddleY
            << "; the rows expected are those of 400 px/s, PaddleSpeed is " << PaddleSpeed;
        EXPECT_EQ(y(game->ball), c.ballY);
    }
}

// The computer never rests: wherever the ball is across the court, and whichever way it
// travels, each turn brings the paddle a frame's travel nearer.
TEST_F(RulesTest, OpponentTracksTheBallWhicheverWayItTravels) {
    const float dt = 1.0f / 64.0f;
    const float travel = static_cast<float>(PaddleSpeed) / 64.0f; // exact: a binary fraction
    struct Case {
        float x, vx;
    };
    const Case cases[] = {{40, -1000}, {40, -50},  {312, -100}, {312, 0},
                          {312, 100},  {560, -60}, {560, 1000}};
    for (const Case& c : cases) {
        for (const float ballY : {100.0f, 400.0f}) {
            SCOPED_TRACE(::testing::Message()
                         << "ball at " << c.x << ", " << ballY << " with vx " << c.vx);
            seedRandom();
            game = newGame();
            game->opponent.y = 200;
            place(c.x, ballY, c.vx, 0);
            update(*game, dt);
            EXPECT_EQ(game->opponent.y, ballY < 200 ? 200 - travel : 200 + travel);
        }
    }
}

TEST_F(RulesTest, CollisionCountsTouchingEdges) {
    struct Case {
        float x, y;
        bool hit;
    };
    // clang-format off
    const Case cases[] = {
        {32, 300, true},      // left edge on the right face
        {32.5f, 300, false},
        {0, 300, true},       // right edge on the left face
        {-0.5f, 300, false},
        {32, 256, true},      // corners touching
        {32, 336, true},
        {0, 256, true},
        {0, 336, true},
        {20, 255.5f, false},
        {20, 336.5f, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        place(c.x, c.y, 0, 0);
        EXPECT_EQ(collision(game->ball, game->player), c.hit) << c.x << ", " << c.y;
    }
}

TEST_F(RulesTest, BounceReversesWithinTheLimit) {
    struct Case {
        float v, expected;
    };
    const Case cases[] = {{-1000, 1000}, {250, -250},    {0, 0},
                          {1500, -1000}, {-1e30f, 1000}, {nan, -1000}};
    for (const Case& c : cases) {
        float v = c.v;
        bounce(v);
        EXPECT_EQ(v, c.expected) << c.v;
    }
}

TEST_F(RulesTest, SpeedupDrawsEveryTimeAndStopsAtTheLimit) {
    struct Case {
        float v;
        double r;
        float expected;
    };
    // clang-format off
    const Case cases[] = {
        {900, 0.2, 1000},            // 1080 capped
        {-900, 0.2, -1000},
        {100, 0.25, 125},
        {0, 0.4, 0},                 // zero stays zero
        {1000, 0.0, 1000},
        {400, 0.5 - 0x1.0p-53, 600}, // the factor rounds up to 1.5
        {100, 0x1.0p-24 + 0x1.0p-52, 0x1.900004p+6f}, // 1 + r rounded once, from double
    };
    // clang-format on
    for (const Case& c : cases) {
        forceDraw(c.r, 0.5);
        const RandomState before = state;
        float v = c.v;
        speedup(v);
        EXPECT_EQ(v, c.expected) << c.v << " x (1 + " << c.r << ")";
        RandomState afterOne = before;
        next(afterOne);
        EXPECT_EQ(state.s0, afterOne.s0) << "one draw per speed-up";
    }
}

TEST_F(RulesTest, WallsBounceOnlyPastTheEdge) {
    struct Case {
        float y, vy, yAfter, vyAfter;
        bool drew;
    };
    const Case cases[] = {
        {10, -100, 0, -100, false},  // exactly on the top edge
        {454, 100, 464, 100, false}, // bottom edge exactly on 480
        {9.5f, -100, 0, 100, true},  // half a pixel past
        {454.5f, 100, 464, -100, true},
        {100, -1e6f, 0, 1000, true}, // a wall cannot be passed, and the limit holds
    };
    for (const Case& c : cases) {
        place(300, c.y, 50, c.vy);
        const float f = factor(0);
        const RandomState before = state;
        updateBall(*game, 0.1f);
        EXPECT_EQ(y(game->ball), c.yAfter) << c.y;
        EXPECT_EQ(vy(game->ball), c.vyAfter) << c.y;
        EXPECT_EQ(vx(game->ball), c.drew ? 50.0f * f : 50.0f) << c.y;
        EXPECT_EQ(state.s0 != before.s0, c.drew) << c.y;
    }
}

TEST_F(RulesTest, PaddleSendsTheBallBackFromItsFace) {
    struct Case {
        float x, y, vx, xAfter;
        const char* what;
    };
    const Case cases[] = {
        {40, 300, -100, 32, "left face of the player"},
        {20, 300, -100, 32, "behind the face, still on the paddle"},
        {600, 280, 100, 592, "the opponent's face"},
        {22, 330, 100, 32, "any overlap, whichever way it travels"},
    };
    for (const Case& c : cases) {
        place(c.x, c.y, c.vx, -40);
        const float f = factor(0);
        updateBall(*game, 0.1f);
        EXPECT_EQ(x(game->ball), c.xAfter) << c.what;
        EXPECT_EQ(vx(game->ball), -c.vx) << c.what;
        EXPECT_EQ(vy(game->ball), -40.0f * f) << c.what;
        EXPECT_EQ(game->playerScore + game->opponentScore, 0u) << "no point in a hit frame";
    }
}

// The bottom-left corner: the wall first (vy reversed, vx sped up), then the paddle (vx
// reversed, vy sped up), with two draws in that order.
TEST_F(RulesTest, WallAndPaddleInOneFrameWallFirst) {
    game->player.y = 416;
    place(36, 462, -100, 100);
    const float first = factor(0);
    const float second = factor(1);
    updateBall(*game, 0.05f);
    EXPECT_EQ(y(game->ball), 464.0f);
    EXPECT_EQ(x(game->ball), 32.0f);
    EXPECT_EQ(vx(game->ball), -(-100.0f * first));
    EXPECT_EQ(vy(game->ball), -100.0f * second);
}

// The computer chases the ball where the last turn left it: centred on it, it stays put
// while the ball moves on.
TEST_F(RulesTest, OpponentMovesBeforeTheBall) {
    game->opponent.y = 176;
    place(300, 200, 0, 100);
    update(*game, 0.1f);
    EXPECT_EQ(y(game->ball), 210.0f);
    EXPECT_EQ(game->opponent.y, 176.0f);
}

// The ball hangs above the paddle, its lowest 6 rows over the rows the paddle rises into in
// this turn (to 110 at 400 px/s): it is met only if the paddle moves before the ball is tested.
TEST_F(RulesTest, PaddleMovingOntoABallBehindItsFaceReturnsIt) {
    const float dt = 0.1f;
    const float rise = dt * static_cast<float>(PaddleSpeed);
    game->player.y = 150;
    game->inputs[index(Input::Up)] = true;
    place(20, 150 - rise - 10, -50, 0);
    ASSERT_FALSE(collision(game->ball, game->player));
    update(*game, dt);
    EXPECT_EQ(game->player.y, 150 - rise);
    EXPECT_EQ(x(game->ball), 32.0f);
    EXPECT_GT(vx(game->ball), 0.0f);
    EXPECT_EQ(vy(game->ball), 0.0f); // zero stays zero through the speed-up
}

TEST_F(RulesTest, ScoringOnceTheBallIsWhollyOut) {
    struct Case {
        float x;
        std::uint64_t player, opponent;
    };
    const Case cases[] = {{-16, 0, 0}, {-17, 0, 1}, {640, 0, 0}, {641, 1, 0}};
    for (const Case& c : cases) {
        game = newGame();
        place(c.x, 100, 0, 0);
        const RandomState before = state;
        const double r1 = rand(2.0);
        const double r2 = rand(2.0);
        state = before;
        updateBall(*game, 0.0f);
        EXPECT_EQ(game->playerScore, c.player) << c.x;
        EXPECT_EQ(game->opponentScore, c.opponent) << c.x;
        if (c.player + c.opponent == 0) {
            EXPECT_EQ(x(game->ball), c.x);
            continue;
        }
        // The serve: from the centre, with the next two draws.
        EXPECT_EQ(x(game->ball), 312.0f);
        EXPECT_EQ(y(game->ball), 232.0f);
        EXPECT_EQ(vx(game->ball), static_cast<float>(100.0 * (r1 - 1.0)));
        EXPECT_EQ(vy(game->ball), static_cast<float>(300.0 * (r2 - 1.0)));
    }
}

// A ball that leaves the court through a corner meets the wall first: the old ball's speed-up
// takes a draw before the serve takes its two, so the new ball gets the second and third.
TEST_F(RulesTest, WallBeforeThePointInOneFrame) {
    struct Case {
        const char* corner;
        float x, y, vx, vy;
        std::uint64_t player, opponent;
    };
    const Case cases[] = {{"bottom right", 636, 460, 100, 100, 1, 0},
                          {"top left", -10, 2, -100, -100, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        seedRandom();
        game = newGame();
        place(c.x, c.y, c.vx, c.vy);
        const RandomState before = state;
        static_cast<void>(rand(0.5)); // the old ball's speed-up at the wall
        const double serveVx = rand(2.0);
        const double serveVy = rand(2.0);
        const RandomState after = state;
        state = before;
        updateBall(*game, 0.1f);
        EXPECT_EQ(game->playerScore, c.player);
        EXPECT_EQ(game->opponentScore, c.opponent);
        EXPECT_EQ(x(game->ball), 312.0f);
        EXPECT_EQ(y(game->ball), 232.0f);
        EXPECT_EQ(vx(game->ball), static_cast<float>(100.0 * (serveVx - 1.0)));
        EXPECT_EQ(vy(game->ball), static_cast<float>(300.0 * (serveVy - 1.0)));
        EXPECT_TRUE(state.s0 == after.s0 && state.s1 == after.s1)
            << "not three draws: the wall's, then the serve's two";
    }
}

TEST_F(RulesTest, AFastBallPassesThroughAPaddleInALongFrame) {
    place(33, 300, -1000, 0);
    updateBall(*game, 0.05f);
    EXPECT_EQ(game->opponentScore, 1u);
    EXPECT_EQ(x(game->ball), 312.0f);
}

// The first ball of every run, dt = 1/64 s, no keys held. With dt a power of two each
// step is exact: vx*dt = -0.83532452583, vy*dt = 3.02668786049. After 76 turns
// y = 232 + 76 * 3.0266879 = 462.03 (no wall yet); after 77 turns y = 465.06, past 464,
// so turn 77 is the first bounce, at the bottom wall, and no paddle is near:
// x = 312 - 77 * 0.8353245 = 247.680. The bounce sets y to 464 and vy to -193.70802,
// and speeds vx up with the run's third draw: output 0x5555A2BCF737D805, top 52 bits
// 0x5555A2BCF737D / 2^52 = 0.33333795, times 0.5 = 0.16666897, factor 1.1666690,
// so vx = -53.46077 * 1.1666690 = -62.37103.
TEST(FirstServeTest, FirstBounceWorkedOutByHand) {
    seedRandom();
    const auto game = newGame();
    int turn = 0;
    while (vy(game->ball) > 0.0f && turn < 1000) {
        ++turn;
        update(*game, 1.0f / 64.0f);
    }
    EXPECT_EQ(turn, 77);
    EXPECT_EQ(y(game->ball), 464.0f);
    EXPECT_EQ(vy(game->ball), -193.70802307128906f);
    EXPECT_NEAR(x(game->ball), 247.680f, 1e-3);
    EXPECT_NEAR(vx(game->ball), -62.37103f, 1e-4);
    seedRandom();
}

TEST(ClampRuleTest, ABoundPassedSecondReplacesNaN) {
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(min(nan, 1.0f), 1.0f);
    EXPECT_EQ(max(nan, 1.0f), 1.0f);
    EXPECT_EQ(min(1.0f, nan), 1.0f);
    EXPECT_EQ(max(1.0f, nan), 1.0f);
    EXPECT_TRUE(std::isnan(min(nan, nan)));
    EXPECT_EQ(min(dnan, 2.0), 2.0);
    EXPECT_EQ(max(2.0, dnan), 2.0);
    EXPECT_EQ(min(3.0, 2.0), 2.0);
    EXPECT_EQ(max(3.0, 2.0), 3.0);
    // Ties keep the first argument.
    EXPECT_FALSE(std::signbit(min(0.0f, -0.0f)));
    EXPECT_TRUE(std::signbit(max(-0.0, 0.0)));
}

// Hundreds of thousands of turns of the rules alone, with frames from 0 to long stalls
// and keys pressed and released by a script of its own.
TEST(LongRunTest, InvariantsHoldAfterEveryTurn) {
    seedRandom();
    const auto game = newGame();
    std::uint32_t script = 12345;
    auto roll = [&script] {
        script = script * 1664525u + 1013904223u;
        return script >> 8;
    };
    std::uint64_t points = 0;
    for (int turn = 0; turn < 400000; ++turn) {
        const std::uint32_t r = roll();
        float dt = 1.0f / 60.0f + static_cast<float>(r % 100) * 1e-5f;
        if (r % 997 == 0)
            dt = static_cast<float>(r % 5000) / 1000.0f; // a stall of up to 5 s
        else if (r % 991 == 0)
            dt = 0.0f;
        if (r % 13 == 0)
            game->inputs[index(Input::Up)] = !game->inputs[index(Input::Up)];
        if (r % 17 == 0)
            game->inputs[index(Input::Down)] = !game->inputs[index(Input::Down)];

        const std::uint64_t player = game->playerScore;
        const std::uint64_t opponent = game->opponentScore;
        update(*game, dt);
        const float bx = x(game->ball), by = y(game->ball);
        const float bvx = vx(game->ball), bvy = vy(game->ball);
        ASSERT_FALSE(std::isnan(bx) || std::isnan(by)) << turn;
        ASSERT_TRUE(by >= 0.0f && by <= 464.0f) << turn << ": y " << by;
        ASSERT_TRUE(bvx >= -1000.0f && bvx <= 1000.0f) << turn << ": vx " << bvx;
        ASSERT_TRUE(bvy >= -1000.0f && bvy <= 1000.0f) << turn << ": vy " << bvy;
        ASSERT_TRUE(game->player.y >= 0.0f && game->player.y <= 416.0f) << turn;
        ASSERT_TRUE(game->opponent.y >= 0.0f && game->opponent.y <= 464.0f) << turn;
        const std::uint64_t gained =
            (game->playerScore - player) + (game->opponentScore - opponent);
        ASSERT_LE(gained, 1u) << turn;
        if (gained == 1) {
            ASSERT_EQ(bx, 312.0f) << turn;
            ASSERT_EQ(by, 232.0f) << turn;
        }
        points += gained;
    }
    EXPECT_GT(points, 100u) << "the run should have seen many points";
    seedRandom();
}

} // namespace
} // namespace rallo
