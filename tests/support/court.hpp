// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Where the court's shapes stand in the game's window, from the game's own constants, and how
// the tests find them in a picture of it.
#pragma once

#include "game.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace court {

// The private X server's screen, on which the window opens centred. xvfb.sh (for the shell
// checks' servers and the Wayland test's compositor) and bench/compare.py read these two lines:
// keep their form.
constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 768;

constexpr int CourtWidth = rallo::WindowWidth;
constexpr int CourtHeight = rallo::WindowHeight;
constexpr int PaddleWidth = rallo::PaddleWidth;
constexpr int PaddleHeight = rallo::PaddleHeight;
constexpr int BallSize = rallo::BallSize;
constexpr int PaddleSpeed = rallo::PaddleSpeed; // pixels per second
// Where newGame puts the paddles and NewBall the ball.
constexpr int PlayerLeft = PaddleWidth;
constexpr int OpponentLeft = CourtWidth - 2 * PaddleWidth;
constexpr int PlayerStartTop = (CourtHeight + PaddleHeight) / 2;
constexpr int ServeLeft = (CourtWidth - BallSize) / 2;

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

constexpr Rect ScoreBox{rallo::ScoreBox.x, rallo::ScoreBox.y, rallo::ScoreBox.w, rallo::ScoreBox.h};
// The paddles' columns, top to bottom of the court.
constexpr Rect PlayerColumns{PlayerLeft, 0, PaddleWidth, CourtHeight};
constexpr Rect OpponentColumns{OpponentLeft, 0, PaddleWidth, CourtHeight};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Rgb& c) {
        return os << '(' << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ')';
    }
};

inline bool isWhite(Rgb c) {
    return c == Rgb{255, 255, 255};
}
inline bool isBlack(Rgb c) {
    return c == Rgb{0, 0, 0};
}

// Pixels row by row from the top-left corner, three bytes per pixel.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int px, int py) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(px));
        return {rgb.at(i), rgb.at(i + 1), rgb.at(i + 2)};
    }
};

// The court in a picture: the window itself, or a place in a whole desktop, its top-left corner
// at (x, y). Positions below are the court's own. A picture of the window converts by itself.
struct CourtView {
    CourtView(const Image& picture, int left = 0, int top = 0) : image(picture), x(left), y(top) {}
    Rgb at(int cx, int cy) const { return image.at(x + cx, y + cy); }
    bool white(int cx, int cy) const { return isWhite(at(cx, cy)); }

    const Image& image;
    int x, y;
};

// Every pixel of the box is white.
bool allWhite(const CourtView& court, const Rect& r);
// White pixels in the box.
int whiteIn(const CourtView& court, const Rect& r);

// The longest run of white pixels down one column.
int whiteRun(const CourtView& court, int column);

// Runs of rows, first and last, in which all the columns of a paddle standing at `left` are
// white; and the same as " first-last ..." for messages.
std::vector<std::pair<int, int>> fullRowRuns(const CourtView& court, int left);
std::string describeRuns(const std::vector<std::pair<int, int>>& runs);

// The top row of the one whole paddle in the paddle's columns. A ball exactly in line with those
// columns shows as a run of its own rows; touching the paddle it would have been hit.
std::optional<int> paddleTop(const CourtView& court, int left);
// The computer's paddle, when it is whole in the court.
std::optional<Rect> opponentIn(const CourtView& court);

// The ball, when it stands wholly clear of both paddles and the score box: the bounding box of
// the white pixels outside them must be a solid ball-sized square and hold nothing else.
std::optional<Rect> findBall(const CourtView& court, const Rect& player, const Rect& opponent);
// The same, with the computer's paddle found first.
std::optional<Rect> ballIn(const CourtView& court, const Rect& player);

// The box's pixels, row by row, to compare two pictures by.
std::vector<std::uint8_t> pixelsOf(const CourtView& court, const Rect& r);

} // namespace court
