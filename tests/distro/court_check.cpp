// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Finds the game's court in a screenshot of a whole desktop (a compositor's output, where the
// window sits wherever the shell put it, framed by whatever decorations it got) and checks it
// pixel for pixel as the X11 court tests do before any key: a 640x480 court of pure black and
// white, the left paddle at its starting place, a whole right paddle, a lone ball and the score
// in its box, with no more of the window's black around it. Reads a binary PPM (P6, 8 bits).
// Usage: court_check SCREENSHOT.ppm; exits 0 when exactly one place in it holds such a court.
#include "court.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace court;

enum class Shade : std::uint8_t { Black, White, Other };

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Shade> shades;
    Shade at(int x, int y) const {
        return shades[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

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
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<char> rgb(3 * pixels);
    if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) {
        error = "PPM data truncated";
        return {};
    }
    Image image{width, height, std::vector<Shade>(pixels)};
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto r = static_cast<unsigned char>(rgb[3 * i]);
        const auto g = static_cast<unsigned char>(rgb[3 * i + 1]);
        const auto b = static_cast<unsigned char>(rgb[3 * i + 2]);
        image.shades[i] = r == 0 && g == 0 && b == 0         ? Shade::Black
                          : r == 255 && g == 255 && b == 255 ? Shade::White
                                                             : Shade::Other;
    }
    return image;
}

// The court whose top-left corner is at (ox, oy) of the screenshot.
class Court {
  public:
    Court(const Image& image, int ox, int oy) : image_(image), ox_(ox), oy_(oy) {}

    bool white(int x, int y) const { return image_.at(ox_ + x, oy_ + y) == Shade::White; }

    bool allWhite(const Rect& r) const {
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                if (!white(x, y))
                    return false;
        return true;
    }

    // The top row of the one whole 16x64 paddle in the paddle's columns (see court_test.cpp).
    std::optional<int> paddleTop(int left) const {
        std::optional<int> top;
        int runStart = -1;
        for (int y = 0; y <= CourtHeight; ++y) {
            const bool full = y < CourtHeight && allWhite({left, y, PaddleWidth, 1});
            if (full && runStart < 0)
                runStart = y;
            if (full || runStart < 0)
                continue;
            const int length = y - runStart;
            if (length > PaddleHeight || (length == PaddleHeight && top))
                return {};
            if (length == PaddleHeight)
                top = runStart;
            runStart = -1;
        }
        return top;
    }

    // Empty when the court is as it should be before any key, else what is wrong.
    std::string problem() const {
        const Rect player{PlayerLeft, PlayerStartTop, PaddleWidth, PaddleHeight};
        if (!allWhite(player) || paddleTop(PlayerLeft) != PlayerStartTop)
            return "the left paddle is not one whole 16x64 paddle at rows 272-335";
        const auto opponentTop = paddleTop(OpponentLeft);
        if (!opponentTop)
            return "no single 16x64 paddle in columns 608-623";
        const Rect opponent{OpponentLeft, *opponentTop, PaddleWidth, PaddleHeight};

        const auto isWhite = [this](int x, int y) { return white(x, y); };
        if (!findBall(isWhite, CourtWidth, CourtHeight, player, opponent))
            return "the white outside the paddles and the score box is not one lone 16x16 ball";
        int score = 0;
        for (int y = ScoreBox.y; y < ScoreBox.y + ScoreBox.h; ++y)
            for (int x = ScoreBox.x; x < ScoreBox.x + ScoreBox.w; ++x)
                if (white(x, y))
                    ++score;
        if (score == 0)
            return "no score text in its box";
        return {};
    }

  private:
    const Image& image_;
    int ox_, oy_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: court_check SCREENSHOT.ppm\n");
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
    // point: a court can only stand where a 640x480 box holds none.
    const auto w = static_cast<std::size_t>(image->width) + 1;
    std::vector<int> other(w * (static_cast<std::size_t>(image->height) + 1), 0);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const auto i = (static_cast<std::size_t>(y) + 1) * w + static_cast<std::size_t>(x) + 1;
            other[i] =
                (image->at(x, y) == Shade::Other) + other[i - 1] + other[i - w] - other[i - w - 1];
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
    // A court stands in a 640x480 box with no other colour, and the window is no bigger: each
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
            const std::string problem = Court(*image, x, y).problem();
            if (problem.empty())
                found.push_back(std::to_string(x) + "," + std::to_string(y));
            else if (firstProblem.empty())
                firstProblem = "at " + std::to_string(x) + "," + std::to_string(y) + ": " + problem;
        }
    }
    if (found.size() == 1) {
        std::printf("court at %s\n", found.front().c_str());
        return 0;
    }
    if (found.empty() && candidates == 0)
        std::fprintf(stderr, "court_check: no box of exactly 640x480 of pure black and white\n");
    else if (found.empty())
        std::fprintf(stderr, "court_check: %d box(es) of pure black and white, none a court; %s\n",
                     candidates, firstProblem.c_str());
    else
        std::fprintf(stderr, "court_check: %zu places hold a court, the first at %s\n",
                     found.size(), found.front().c_str());
    return 1;
}
