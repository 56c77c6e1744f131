// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "court.hpp"

#include <algorithm>

namespace court {

// Finds the paddles and the ball in a picture of the court by testing for pure white pixels.
// fullRowRuns groups the rows in which a paddle's whole width is white, and paddleTop picks the
// run of paddle height among them. opponentIn makes a box of that, and findBall takes what is
// white outside the paddles and score box as the ball. A shape that cannot be told for certain
// comes back as an empty optional.
bool allWhite(const CourtView& court, const Rect& r) {
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            if (!court.white(x, y))
                return false;
    return true;
}

int whiteIn(const CourtView& court, const Rect& r) {
    int count = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            count += court.white(x, y) ? 1 : 0;
    return count;
}

// A black pixel resets the run to zero, so separate white stretches are not added together.
int whiteRun(const CourtView& court, int column) {
    int best = 0;
    for (int y = 0, run = 0; y < CourtHeight; ++y) {
        run = court.white(column, y) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// White rows 10, 11, 12 and 20 give (10, 12) and (20, 20): a row extends the last run when it
// directly follows it, and otherwise starts a new one.
std::vector<std::pair<int, int>> fullRowRuns(const CourtView& court, int left) {
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < CourtHeight; ++y) {
        if (!allWhite(court, {left, y, PaddleWidth, 1}))
            continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    return runs;
}

std::string describeRuns(const std::vector<std::pair<int, int>>& runs) {
    std::string s;
    for (const auto& [first, last] : runs)
        s += " " + std::to_string(first) + "-" + std::to_string(last);
    return s.empty() ? " none" : s;
}

std::optional<int> paddleTop(const CourtView& court, int left) {
    std::optional<int> top;
    for (const auto& [first, last] : fullRowRuns(court, left)) {
        const int length = last - first + 1;
        // Too long a run, or a second one of full height, leaves the position ambiguous. Shorter
        // runs are passed over.
        if (length > PaddleHeight || (length == PaddleHeight && top))
            return {};
        if (length == PaddleHeight)
            top = first;
    }
    return top;
}

std::optional<Rect> opponentIn(const CourtView& court) {
    const auto top = paddleTop(court, OpponentLeft);
    if (!top)
        return {};
    return Rect{OpponentLeft, *top, PaddleWidth, PaddleHeight};
}

std::optional<Rect> findBall(const CourtView& court, const Rect& player, const Rect& opponent) {
    // The bounds start inside out, so the first pixel sets all four. With no pixel found, count
    // stays 0 and the size check rejects the box.
    int left = CourtWidth, top = CourtHeight, right = -1, bottom = -1, count = 0;
    for (int y = 0; y < CourtHeight; ++y) {
        for (int x = 0; x < CourtWidth; ++x) {
            if (!court.white(x, y) || player.contains(x, y) || opponent.contains(x, y) ||
                ScoreBox.contains(x, y))
                continue;
            ++count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    const Rect box{left, top, right - left + 1, bottom - top + 1};
    // The count and the box together prove a solid square: stray pixels would widen the box or
    // raise the count, and holes would lower it.
    if (count != BallSize * BallSize || box.w != BallSize || box.h != BallSize)
        return {};
    if (box.intersects(player) || box.intersects(opponent) || box.intersects(ScoreBox))
        return {};
    return box;
}

std::optional<Rect> ballIn(const CourtView& court, const Rect& player) {
    const auto opponent = opponentIn(court);
    if (!opponent)
        return {};
    return findBall(court, player, *opponent);
}

std::vector<std::uint8_t> pixelsOf(const CourtView& court, const Rect& r) {
    std::vector<std::uint8_t> out;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const Rgb c = court.at(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

} // namespace court
