// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Where the court's shapes stand in the game's 640x480 window, for the tests that look at it.
#pragma once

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

} // namespace court
