// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The real game in a real X server: the window a person sees, and closing it as a person does.
#include "xharness.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <stdexcept>

using namespace xharness;
using namespace court;

namespace {

class Window : public GameWindow {};

// The tests' server keeps its state when its last client leaves. One that reset then would
// refuse a game connecting at that moment, as a polling xdotool ends, and SDL would run the
// game with no window at all.
TEST(TestServer, KeepsItsStateWhenItsLastClientLeaves) {
    const Xvfb x;
    const Outcome set =
        x.tool({"xprop", "-root", "-f", "RALLO_KEPT", "8s", "-set", "RALLO_KEPT", "yes"});
    ASSERT_TRUE(set.ok()) << "xprop -set " << set.describe();
    const Outcome got = x.tool({"xprop", "-root", "RALLO_KEPT"});
    ASSERT_TRUE(got.ok()) << "xprop " << got.describe();
    EXPECT_EQ(got.out, "RALLO_KEPT(STRING) = \"yes\"\n");
}

TEST_F(Window, OpensTitledAndCentredAndClosesLikeAPerson) {
    const Outcome title = xvfb_->tool({"xdotool", "getwindowname", window_});
    ASSERT_TRUE(title.ok()) << "xdotool getwindowname " << title.describe();
    EXPECT_EQ(title.out, "Rallo\n");

    const Geometry g = windowGeometry(*xvfb_, window_);
    EXPECT_EQ(g.width, CourtWidth);
    EXPECT_EQ(g.height, CourtHeight);
    EXPECT_EQ(g.x, (ScreenWidth - CourtWidth) / 2) << "not centred";
    EXPECT_EQ(g.y, (ScreenHeight - CourtHeight) / 2) << "not centred";

    closeAndExpectCleanExit();
}

// A desktop that logs out, or a person with `kill`, ends a program by SIGTERM. The game leaves
// it to SDL, which makes it a quit event: the game ends as if its window were closed.
TEST_F(Window, EndsQuietlyOnSigterm) {
    steadyFrame(*xvfb_, window_);
    ASSERT_EQ(::kill(game_->pid(), SIGTERM), 0);
    expectCleanExit("SIGTERM");
}

// The pixel reader agrees with ImageMagick's own reading of the same dump, and read for a few
// columns alone gives those columns of the whole.
TEST_F(Window, ScreenshotPixelsMatchImageMagick) {
    const std::filesystem::path convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert))
        GTEST_SKIP() << "ImageMagick's /usr/bin/convert is missing";

    TempDir dir;
    const std::filesystem::path dumpFile = dir.path() / "window.xwd";
    const std::string dump = xwdDump(*xvfb_, window_);
    std::ofstream(dumpFile, std::ios::binary) << dump;

    const Image image = parseXwd(dump);
    EXPECT_EQ(image.width, CourtWidth);
    EXPECT_EQ(image.height, CourtHeight);

    Command toRgb;
    toRgb.argv = {convert.string(), "xwd:" + dumpFile.string(), "-depth", "8", "rgb:-"};
    const Outcome raw = run(toRgb);
    ASSERT_TRUE(raw.ok()) << "convert " << raw.describe();
    ASSERT_EQ(raw.out.size(), image.rgb.size());
    EXPECT_TRUE(
        std::equal(image.rgb.begin(), image.rgb.end(), raw.out.begin(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    const Image columns = parseXwdColumns(dump, PlayerLeft, PaddleWidth);
    ASSERT_EQ(columns.width, PaddleWidth);
    ASSERT_EQ(columns.height, CourtHeight);
    for (int y = 0; y < CourtHeight; ++y)
        for (int x = 0; x < PaddleWidth; ++x)
            ASSERT_EQ(columns.at(x, y), image.at(PlayerLeft + x, y)) << "pixel " << x << "," << y;
    EXPECT_THROW(parseXwdColumns(dump, CourtWidth - 4, 5), std::runtime_error);
}

// Whatever the ball and the paddles are doing, a frame is a black court with two white paddles
// in their columns, white score text in its box at the top centre, and at most a 16x16 ball
// anywhere else (the ball may as well be over a paddle's columns or the score box).
TEST_F(Window, ShowsTheBlackCourtWithPaddlesBallAndScore) {
    const Image image = firstFrame(*xvfb_, window_);
    ASSERT_EQ(image.width, CourtWidth);
    ASSERT_EQ(image.height, CourtHeight);

    int whiteInScore = 0;
    int whiteElsewhere = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.at(x, y);
            ASSERT_TRUE(isWhite(c) || isBlack(c)) << "pixel " << x << "," << y << " is " << c;
            if (!isWhite(c) || PlayerColumns.contains(x, y) || OpponentColumns.contains(x, y))
                continue;
            ++(ScoreBox.contains(x, y) ? whiteInScore : whiteElsewhere);
        }
    }
    for (const int column : {PlayerLeft, PlayerLeft + PaddleWidth - 1})
        EXPECT_GE(whiteRun(image, column), PaddleHeight) << "left paddle";
    for (const int column : {OpponentLeft, OpponentLeft + PaddleWidth - 1})
        EXPECT_GE(whiteRun(image, column), PaddleHeight) << "right paddle";
    EXPECT_GT(whiteInScore, 0) << "no score text";
    EXPECT_LE(whiteElsewhere, BallSize * BallSize)
        << "more white than a ball outside paddles and score";
}

} // namespace
