// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The real game in a real X server: the window a person sees, and closing it as a person does.
#include "xharness.hpp"

#include <algorithm>
#include <fstream>

using namespace xharness;

namespace {

constexpr int WindowWidth = 640;
constexpr int WindowHeight = 480;

class Window : public GameWindow {};

TEST_F(Window, OpensTitledAndCentredAndClosesLikeAPerson) {
    const RunResult title = xvfb_->tool({"xdotool", "getwindowname", window_});
    ASSERT_TRUE(title.ok()) << "xdotool getwindowname " << title.describe();
    EXPECT_EQ(title.out, "Rallo\n");

    const Geometry g = windowGeometry(*xvfb_, window_);
    EXPECT_EQ(g.width, WindowWidth);
    EXPECT_EQ(g.height, WindowHeight);
    EXPECT_EQ(g.x, (ScreenWidth - WindowWidth) / 2) << "not centred";
    EXPECT_EQ(g.y, (ScreenHeight - WindowHeight) / 2) << "not centred";

    closeAndExpectCleanExit();
}

// The pixel reader agrees with ImageMagick's own reading of the same dump.
TEST_F(Window, ScreenshotPixelsMatchImageMagick) {
    const std::filesystem::path convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert))
        GTEST_SKIP() << "ImageMagick's /usr/bin/convert is missing";

    TempDir dir;
    const std::filesystem::path dumpFile = dir.path() / "window.xwd";
    const std::string dump = xwdDump(*xvfb_, window_);
    std::ofstream(dumpFile, std::ios::binary) << dump;

    const Image image = parseXwd(dump);
    EXPECT_EQ(image.width, WindowWidth);
    EXPECT_EQ(image.height, WindowHeight);

    const RunResult raw =
        run({convert.string(), "xwd:" + dumpFile.string(), "-depth", "8", "rgb:-"});
    ASSERT_TRUE(raw.ok()) << "convert " << raw.describe();
    ASSERT_EQ(raw.out.size(), image.rgb.size());
    EXPECT_TRUE(
        std::equal(image.rgb.begin(), image.rgb.end(), raw.out.begin(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

bool isWhite(Rgb c) {
    return c == Rgb{255, 255, 255};
}

// Longest run of white pixels down one column.
int whiteRun(const Image& image, int column) {
    int best = 0;
    for (int y = 0, run = 0; y < image.height; ++y) {
        run = isWhite(image.at(column, y)) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Whatever the ball and the paddles are doing, a frame is a black court with two white paddles
// in their columns, white score text in its box at the top centre, and at most a 16x16 ball
// anywhere else (the ball may as well be over a paddle's columns or the score box).
TEST_F(Window, ShowsTheBlackCourtWithPaddlesBallAndScore) {
    // The window may be mapped before its first frame is presented.
    Image image;
    const auto deadline = Clock::now() + 5s;
    do {
        image = screenshot(*xvfb_, window_);
    } while (std::none_of(image.rgb.begin(), image.rgb.end(), [](auto v) { return v != 0; }) &&
             Clock::now() < deadline);
    ASSERT_EQ(image.width, WindowWidth);
    ASSERT_EQ(image.height, WindowHeight);

    struct Box {
        int left, top, right, bottom; // inclusive
        bool contains(int x, int y) const {
            return x >= left && x <= right && y >= top && y <= bottom;
        }
    };
    const Box playerColumns{16, 0, 31, WindowHeight - 1};
    const Box opponentColumns{608, 0, 623, WindowHeight - 1};
    const Box scoreBox{256, 0, 383, 63};

    int whiteInScore = 0;
    int whiteElsewhere = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.at(x, y);
            ASSERT_TRUE(isWhite(c) || (c == Rgb{0, 0, 0}))
                << "pixel " << x << "," << y << " is " << c;
            if (!isWhite(c) || playerColumns.contains(x, y) || opponentColumns.contains(x, y))
                continue;
            ++(scoreBox.contains(x, y) ? whiteInScore : whiteElsewhere);
        }
    }
    for (const int column : {16, 31})
        EXPECT_GE(whiteRun(image, column), 64) << "left paddle";
    for (const int column : {608, 623})
        EXPECT_GE(whiteRun(image, column), 64) << "right paddle";
    EXPECT_GT(whiteInScore, 0) << "no score text";
    EXPECT_LE(whiteElsewhere, 16 * 16) << "more white than a ball outside paddles and score";
}

} // namespace
