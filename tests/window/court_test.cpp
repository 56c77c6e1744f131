// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The court as a person sees it in the game's window: exact pixels of the paddles, the ball and
// the score, the left paddle under the arrow keys, and the first point of an untouched game.
#include "xharness.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

using namespace xharness;
using namespace court;

namespace {

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The ball where a frame shows it, and an instant at or before which the game cannot have read
// its clock for that frame.
struct BallSeen {
    Rect ball;
    Clock::time_point placedAfter;
};

// A picture shows the last frame the game presented, with the ball where it stood when the game
// read its clock for that frame, which can be long before: at start-up a frame may wait most of
// a second for the renderer, more so under emulation or load. So the ball is taken from the
// third of three looks in a row that each show it somewhere new, starting with `first`. The
// second look's frame was presented after the first look began; the game began the third's
// frame after presenting that one or a later one, so after the first look began.
std::optional<BallSeen> freshBall(const Xvfb& x, const std::string& window, const Rect& player,
                                  const Shot& first) {
    std::vector<BallSeen> run;
    const auto deadline = Clock::now() + 10s;
    for (Shot look = first;; look = screenshot(x, window)) {
        const auto ball = ballIn(look, player);
        const bool moved =
            ball && !run.empty() && (ball->x != run.back().ball.x || ball->y != run.back().ball.y);
        if (!moved)
            run.clear();
        if (ball)
            run.push_back({*ball, look.since});
        if (run.size() == 3)
            return BallSeen{run.back().ball, run.front().placedAfter};
        if (Clock::now() >= deadline)
            return {};
    }
}

class Court : public GameWindow {
  protected:
    // The left paddle's top where the window shows it now, read from its columns alone: quick
    // enough, also where the test runs under an emulator, to see each frame of a held key.
    std::optional<int> playerTopNow() {
        const Image columns = parseXwdColumns(xwdDump(*xvfb_, window_), PlayerLeft, PaddleWidth);
        return paddleTop(CourtView(columns, -PlayerLeft), PlayerLeft);
    }
};

// Before any key: a black court holding exactly the left paddle at its starting place, a whole
// right paddle in its columns, one whole ball clear of both, and the score inside its box.
TEST_F(Court, FirstFrameShowsPaddlesBallAndScoreInPureBlackAndWhite) {
    const Image image = firstFrame(*xvfb_, window_);
    ASSERT_EQ(image.width, CourtWidth);
    ASSERT_EQ(image.height, CourtHeight);

    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            ASSERT_TRUE(isWhite(image.at(x, y)) || isBlack(image.at(x, y)))
                << "pixel " << x << "," << y << " is " << image.at(x, y);

    const Rect player{PlayerLeft, PlayerStartTop, PaddleWidth, PaddleHeight};
    EXPECT_TRUE(allWhite(image, player)) << "left paddle not solid at " << player;
    EXPECT_EQ(paddleTop(image, PlayerLeft), PlayerStartTop)
        << "full white rows in the left paddle's columns:"
        << describeRuns(fullRowRuns(image, PlayerLeft));

    const auto opponentTop = paddleTop(image, OpponentLeft);
    ASSERT_TRUE(opponentTop) << "no single whole paddle in " << OpponentColumns
                             << "; full white rows:"
                             << describeRuns(fullRowRuns(image, OpponentLeft));
    const Rect opponent{OpponentLeft, *opponentTop, PaddleWidth, PaddleHeight};

    const auto ball = findBall(image, player, opponent);
    ASSERT_TRUE(ball) << "no lone white ball outside the paddles and the score box";
    std::cout << "first frame: right paddle rows " << opponent.y << "-"
              << opponent.y + PaddleHeight - 1 << ", ball at " << *ball << "\n";

    int scorePixels = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!isWhite(image.at(x, y)) || player.contains(x, y) || opponent.contains(x, y) ||
                ball->contains(x, y))
                continue;
            ASSERT_TRUE(ScoreBox.contains(x, y))
                << "white pixel " << x << "," << y << " outside paddles, ball and score box";
            ++scorePixels;
        }
    }
    EXPECT_GT(scorePixels, 0) << "no score text in " << ScoreBox;
}

// The up arrow moves the left paddle up at PaddleSpeed while it is held, and not at all once
// released; the paddle stops on the top edge and, with the down arrow, on the bottom.
TEST_F(Court, ArrowKeysMoveTheLeftPaddleWhileHeldAndStopAtTheEdges) {
    ASSERT_EQ(paddleTop(steadyFrame(*xvfb_, window_), PlayerLeft), PlayerStartTop);

    // Held time: from the middle of the keydown call to the middle of the keyup call. Held for
    // `length` once the keydown call has returned, the test looking all the while, so as to see
    // the paddle's steps from one frame to the next.
    struct Held {
        double seconds;
        std::vector<int> steps; // between looks in a row that saw it move
    };
    auto hold = [&](const std::string& keyName, Clock::duration length) {
        const auto t0 = Clock::now();
        key(*xvfb_, "keydown", keyName);
        const auto t1 = Clock::now();
        Held held{0, {}};
        std::optional<int> last;
        while (Clock::now() < t1 + length) {
            const auto top = playerTopNow();
            if (top && last && *top != *last)
                held.steps.push_back(std::abs(*top - *last));
            last = top;
        }
        const auto t2 = Clock::now();
        key(*xvfb_, "keyup", keyName);
        const auto t3 = Clock::now();
        held.seconds = seconds((t2 - t0) + (t3 - t2) / 2 - (t1 - t0) / 2);
        return held;
    };

    const Held up = hold("Up", 500ms);
    const auto justAfter = playerTopNow();

    // The most the paddle travels in a turn: a FrameAllowance's travel, or, where the game runs
    // slower, twice the typical step the looks saw while the key was held (their median: most
    // looks are a frame apart or less), since the turn that the key-up comes in may be slower
    // than most (its xdotool runs then). The looks that follow wait some turns of that length.
    std::vector<int> steps = up.steps;
    std::sort(steps.begin(), steps.end());
    const int typicalStep = steps.empty() ? 0 : steps[steps.size() / 2];
    const int paceTravel = static_cast<int>(std::ceil(PaddleSpeed * seconds(FrameAllowance)));
    const int turnTravel = std::max(paceTravel, 2 * typicalStep);
    const auto turns = [&](double count) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(count * turnTravel / PaddleSpeed));
    };
    const auto settle = std::max<Clock::duration>(300ms, turns(5));

    std::this_thread::sleep_for(settle);
    const auto later = playerTopNow();
    std::this_thread::sleep_for(settle);
    const auto muchLater = playerTopNow();
    ASSERT_TRUE(justAfter && later && muchLater) << "left paddle not whole inside the court";

    const double expected = PaddleSpeed * up.seconds;
    const double moved = PlayerStartTop - *later;
    std::cout << "held Up " << up.seconds << " s: paddle moved " << moved << " px ("
              << moved / up.seconds << " px/s), " << PlayerStartTop - *justAfter
              << " px at the first look; " << steps.size() << " steps seen, typically "
              << typicalStep << " px\n";
    // Each end of the hold may be off by a turn and by the keys' calls.
    EXPECT_NEAR(moved, expected, std::max(0.35 * expected, 2.0 * turnTravel))
        << "held for " << up.seconds << " s";
    // The first look may come a turn before the release reaches the game.
    EXPECT_LE(*justAfter - *later, turnTravel)
        << "kept moving after the key was released (a turn's travel is at most " << turnTravel
        << " px: " << steps.size() << " steps while held, typically " << typicalStep << " px)";
    EXPECT_GE(*justAfter, *later) << "moved down after the up arrow was released";
    EXPECT_EQ(*muchLater, *later) << "moved with no key held";

    // Long enough to cross the whole court, and then to push on the edge for a while.
    const auto acrossTheCourt =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(CourtHeight - PaddleHeight) / PaddleSpeed)) +
        std::max<Clock::duration>(500ms, turns(10));
    hold("Up", acrossTheCourt);
    std::this_thread::sleep_for(settle);
    EXPECT_EQ(playerTopNow(), 0) << "not stopped on the top edge";

    hold("Down", acrossTheCourt);
    std::this_thread::sleep_for(settle);
    EXPECT_EQ(playerTopNow(), CourtHeight - PaddleHeight) << "not stopped on the bottom edge";
}

// Left alone, the first serve drifts toward the player, passes the still left paddle and gives
// the computer its first point, which the right-hand digit of the score shows; the window then
// still closes cleanly.
TEST_F(Court, UntouchedGameGivesTheComputerAPointAndStillClosesCleanly) {
    const Shot first = firstFrame(*xvfb_, window_);
    const auto start = first.since;
    const Rect player{PlayerLeft, PlayerStartTop, PaddleWidth, PaddleHeight};
    const auto firstOpponent = opponentIn(first);
    ASSERT_TRUE(firstOpponent);
    const auto firstBall = findBall(first, player, *firstOpponent);
    ASSERT_TRUE(firstBall);

    // Measured no faster than the ball moved: from before the game placed the ball in the first
    // picture to after the second picture was taken. The horizontal speed grows only at a wall
    // bounce, by less than half each time: the first serve stays below 130 px/s through the
    // first two, which come about 1.2 s and 3.6 s after it (vy about 194 px/s from row 232).
    const auto from = freshBall(*xvfb_, window_, player, first);
    ASSERT_TRUE(from) << "the ball did not move in three looks in a row within 10 s";
    std::this_thread::sleep_for(300ms);
    // Near the top or bottom wall the computer's paddle, centred on the ball, reaches out of the
    // court and is not whole in the picture: look again until it is.
    Shot second = screenshot(*xvfb_, window_);
    const auto lookUntil = second.until + 1s;
    while (!ballIn(second, player) && Clock::now() < lookUntil)
        second = screenshot(*xvfb_, window_);
    const auto secondOpponent = opponentIn(second);
    ASSERT_TRUE(secondOpponent);
    const auto secondBall = findBall(second, player, *secondOpponent);
    ASSERT_TRUE(secondBall);
    const double span = seconds(second.until - from->placedAfter);
    const double vx = (secondBall->x - from->ball.x) / span;
    std::cout << "first serve: vx about " << vx << " px/s (column " << from->ball.x << " to "
              << secondBall->x << " in at most " << span << " s)\n";
    RecordProperty("first_serve_vx", std::to_string(vx));
    EXPECT_LT(vx, 0) << "the first serve does not head for the player's side";
    EXPECT_GE(vx, -130) << "faster than any serve";

    const auto firstScore = pixelsOf(first, ScoreBox);
    std::optional<Image> scored;
    int framesSeen = 0;
    while (!scored && Clock::now() < start + 60s) {
        Image image = screenshot(*xvfb_, window_);
        // The ball flying through the box would change it too: judge only frames where the ball
        // is seen clear of it.
        const auto opponent = opponentIn(image);
        ASSERT_EQ(paddleTop(image, PlayerLeft), PlayerStartTop)
            << "the left paddle moved with no key held";
        if (!opponent || !findBall(image, player, *opponent))
            continue;
        ++framesSeen;
        if (pixelsOf(image, ScoreBox) != firstScore)
            scored = std::move(image);
        else
            std::this_thread::sleep_for(20ms);
    }
    const double firstPoint = seconds(Clock::now() - start);
    ASSERT_TRUE(scored) << "the score did not change within 60 s (" << framesSeen
                        << " frames looked at)";
    // The serve left the centre before the first look.
    std::cout << "first point after about " << firstPoint << " s, about "
              << firstPoint + (firstBall->x - ServeLeft) / vx << " s after the serve\n";
    RecordProperty("first_point_seconds", std::to_string(firstPoint));

    // The box shows "0 : 0" then "0 : 1": the player's digit on the left stays, the computer's
    // on the right changes. Each character takes a fifth of the box; a margin keeps clear of
    // the colon and spaces.
    const int digit = ScoreBox.w / 5 - 5;
    const Rect playerDigit{ScoreBox.x, ScoreBox.y, digit, ScoreBox.h};
    const Rect opponentDigit{ScoreBox.x + ScoreBox.w - digit, ScoreBox.y, digit, ScoreBox.h};
    EXPECT_EQ(pixelsOf(*scored, playerDigit), pixelsOf(first, playerDigit))
        << "the player's score changed: the point went to the wrong side";
    EXPECT_NE(pixelsOf(*scored, opponentDigit), pixelsOf(first, opponentDigit))
        << "the computer's score did not change";
    for (int y = 0; y < scored->height; ++y)
        for (int x = 0; x < scored->width; ++x)
            ASSERT_TRUE(isWhite(scored->at(x, y)) || isBlack(scored->at(x, y)))
                << "pixel " << x << "," << y << " is " << scored->at(x, y);

    closeAndExpectCleanExit();
}

} // namespace
