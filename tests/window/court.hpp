// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Where the court's shapes stand in the game's 640x480 window, for the tests that look at it.
#pragma once

#include <algorithm>
#include <optional>
#include <ostream>

namespace court {

constexpr int CourtWidth = 640;
constexpr int CourtHeight = 480;
constexpr int PaddleWidth = 16;
constexpr int PaddleHeight = 64;
constexpr int BallSize = 16;
constexpr int PlayerLeft = 16;
constexpr int OpponentLeft = 608;
constexpr int PlayerStartTop = 272;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool intersects(const Rect& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    friend std::ostream& operator<<(std::ostream& os, const Rect& r) {
        return os << "columns " << r.x << "-" << r.x + r.w - 1 << ", rows " << r.y << "-"
                  << r.y + r.h - 1;
    }
};

constexpr Rect ScoreBox{256, 0, 128, 64};

// The ball, when it stands wholly clear of both paddles and the score box: the bounding box of
// the white pixels outside them, in a picture of the given size, must be a solid 16x16 square and
// hold nothing else. `white(x, y)` tells whether a pixel is pure white.
template <typename White>
std::optional<Rect> findBall(White white, int width, int height, const Rect& player,
                             const Rect& opponent) {
    int left = width, top = height, right = -1, bottom = -1, count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!white(x, y) || player.contains(x, y) || opponent.contains(x, y) ||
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
    if (count != BallSize * BallSize || box.w != BallSize || box.h != BallSize)
        return {};
    if (box.intersects(player) || box.intersects(opponent) || box.intersects(ScoreBox))
        return {};
    return box;
}

} // namespace court
