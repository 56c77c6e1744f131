// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Finds the game's court in a screenshot of a whole desktop (a compositor's output, where the
// window sits wherever the shell put it, framed by whatever decorations it got) and checks it
// pixel for pixel as the X11 court tests do before any key: a court of the window's size in pure
// black and white, the left paddle at its starting place, a whole right paddle, a lone ball and
// the score in its box, with no more of the window's black around it. Reads a binary PPM (P6,
// 8 bits). Usage: court_check SCREENSHOT.ppm; exits 0 when exactly one place in it holds such a
// court. court_check --sizes prints the court's sizes, for the drawn desktops of its test.
#include "support/court.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace court;

std::optional<Image> readPpm(const char* path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 ||
        width <= 0 || height <= 0) {
        error = "not an 8-bit binary PPM";
        return {};
    }
    in.get(); // the one blank after the header
    Image image{width, height, {}};
    image.rgb.resize(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (!in.read(reinterpret_cast<char*>(image.rgb.data()),
                 static_cast<std::streamsize>(image.rgb.size()))) {
        error = "PPM data truncated";
        return {};
    }
    return image;
}

// Empty when the court is as it should be before any key, else what is wrong.
std::string problem(const CourtView& court) {
    const Rect player{PlayerLeft, PlayerStartTop, PaddleWidth, PaddleHeight};
    if (!allWhite(court, player) || paddleTop(court, PlayerLeft) != PlayerStartTop)
        return "the left paddle is not one whole paddle at its start";
    const auto opponent = opponentIn(court);
    if (!opponent)
        return "no single whole paddle in the right paddle's columns";
    if (!findBall(court, player, *opponent))
        return "the white outside the paddles and the score box is not one lone ball";
    if (whiteIn(court, ScoreBox) == 0)
        return "no score text in its box";
    return {};
}

// The sizes the drawn desktops of court_check_test.sh are made of, as NAME=VALUE words.
void printSizes() {
    std::printf("screen_width=%d screen_height=%d court_width=%d court_height=%d "
                "paddle_width=%d paddle_height=%d ball_size=%d player_left=%d "
                "opponent_left=%d player_top=%d score_x=%d score_y=%d score_width=%d "
                "score_height=%d\n",
                ScreenWidth, ScreenHeight, CourtWidth, CourtHeight, PaddleWidth, PaddleHeight,
                BallSize, PlayerLeft, OpponentLeft, PlayerStartTop, ScoreBox.x, ScoreBox.y,
                ScoreBox.w, ScoreBox.h);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--sizes") == 0) {
        printSizes();
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: court_check SCREENSHOT.ppm | --sizes\n");
        return 2;
    }
    std::string error;
    const auto image = readPpm(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "court_check: %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    if (image->width < CourtWidth || image->height < CourtHeight) {
        std::fprintf(stderr, "court_check: the screenshot is smaller than the court\n");
        return 1;
    }

    // Counts of pixels that are neither pure black nor pure white above and left of each
    // point: a court can only stand where a court-sized box holds none.
    const auto otherColour = [](Rgb c) { return !isWhite(c) && !isBlack(c) ? 1 : 0; };
    const auto w = static_cast<std::size_t>(image->width) + 1;
    std::vector<int> other(w * (static_cast<std::size_t>(image->height) + 1), 0);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const auto i = (static_cast<std::size_t>(y) + 1) * w + static_cast<std::size_t>(x) + 1;
            other[i] =
                otherColour(image->at(x, y)) + other[i - 1] + other[i - w] - other[i - w - 1];
        }
    auto others = [&](int x0, int y0, int x1, int y1) { // in columns x0..x1-1, rows y0..y1-1
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, image->width), y1 = std::min(y1, image->height);
        if (x0 >= x1 || y0 >= y1)
            return -1; // off the screenshot
        const auto at = [&](int x, int y) {
            return other[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
        };
        return at(x1, y1) - at(x1, y0) - at(x0, y1) + at(x0, y0);
    };
    // A court stands in a court-sized box with no other colour, and the window is no bigger: each
    // line just outside the box holds some other colour, or lies off the screenshot.
    auto clean = [&](int x, int y) {
        const int right = x + CourtWidth, bottom = y + CourtHeight;
        return others(x, y, right, bottom) == 0 && others(x - 1, y, x, bottom) != 0 &&
               others(right, y, right + 1, bottom) != 0 && others(x, y - 1, right, y) != 0 &&
               others(x, bottom, right, bottom + 1) != 0;
    };

    std::vector<std::string> found;
    std::string firstProblem;
    int candidates = 0;
    for (int y = 0; y + CourtHeight <= image->height; ++y) {
        for (int x = 0; x + CourtWidth <= image->width; ++x) {
            if (!clean(x, y))
                continue;
            ++candidates;
            const std::string wrong = problem(CourtView(*image, x, y));
            if (wrong.empty())
                found.push_back(std::to_string(x) + "," + std::to_string(y));
            else if (firstProblem.empty())
                firstProblem = "at " + std::to_string(x) + "," + std::to_string(y) + ": " + wrong;
        }
    }
    if (found.size() == 1) {
        std::printf("court at %s\n", found.front().c_str());
        return 0;
    }
    if (found.empty() && candidates == 0)
        std::fprintf(stderr, "court_check: no box of exactly %dx%d of pure black and white\n",
                     CourtWidth, CourtHeight);
    else if (found.empty())
        std::fprintf(stderr, "court_check: %d box(es) of pure black and white, none a court; %s\n",
                     candidates, firstProblem.c_str());
    else
        std::fprintf(stderr, "court_check: %zu places hold a court, the first at %s\n",
                     found.size(), found.front().c_str());
    return 1;
}
