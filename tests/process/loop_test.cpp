// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The frame loop seen from outside: timing, held keys, the quit turn and each frame's calls.
#include "harness.hpp"
#include "support/court.hpp"

#include <algorithm>

namespace process {
namespace {

// The y of the player's paddle in each frame: the first filled rectangle is the left paddle.
std::vector<int> playerY(const std::vector<std::vector<Call>>& frames) {
    std::vector<int> ys;
    for (const auto& frame : frames)
        for (const auto& call : frame)
            if (call.name == "SDL_RenderFillRect") {
                ys.push_back(call.args.size() == 5 ? std::stoi(call.args[2]) : -9999);
                break;
            }
    return ys;
}

// The ball's top-left corner in each frame: the third filled rectangle.
std::vector<std::string> ballAt(const std::vector<std::vector<Call>>& frames) {
    std::vector<std::string> corners;
    for (const auto& frame : frames) {
        int fills = 0;
        for (const auto& call : frame)
            if (call.name == "SDL_RenderFillRect" && ++fills == 3) {
                corners.push_back(call.args.size() == 5 ? call.args[1] + "," + call.args[2] : "?");
                break;
            }
    }
    return corners;
}

// Each frame's row against the one before it, the first against the start: 'u' up, 'd' down,
// '.' still.
std::string movesOf(const std::vector<int>& ys) {
    std::string moves;
    int before = court::PlayerStartTop;
    for (const int y : ys) {
        moves += y < before ? 'u' : y > before ? 'd' : '.';
        before = y;
    }
    return moves;
}

// The cases about the paddle's own motion give its rows outright. They are the rows of a paddle
// at 400 px/s, 6.25 pixels in a turn of 1/64 s, and fail when PaddleSpeed changes.
constexpr int rowsSpeed = 400;

struct MotionCase {
    const char* label;
    std::string script;
    std::vector<int> playerY;
};

void PrintTo(const MotionCase& c, std::ostream* os) {
    *os << c.label;
}

class MotionTest : public GameTest, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(MotionTest, MovesThePlayerPaddle) {
    const auto& row = GetParam();
    auto outcome = play(row.script);
    EXPECT_TRUE(endedCleanly(outcome));
    EXPECT_EQ(playerY(frames()), row.playerY)
        << "the rows expected are those of " << rowsSpeed << " px/s; PaddleSpeed is "
        << court::PaddleSpeed << " " << logNote();
}

// By default one turn is 16 counts at 1024 per second: dt 1/64, a move of 6.25 pixels.
INSTANTIATE_TEST_SUITE_P(
    HeldKeys, MotionTest,
    ::testing::Values(
        MotionCase{"UpHeld", "@1 keydown 82\n@4 quit\n", {265, 259, 253, 247}},
        MotionCase{"DownHeld", "@1 keydown 81\n@4 quit\n", {278, 284, 290, 297}},
        MotionCase{"BothHeld", "@1 keydown 82\n@1 keydown 81\n@3 quit\n", {272, 272, 272}},
        MotionCase{
            "ReleaseStops", "@1 keydown 82\n@3 keyup 82\n@5 quit\n", {265, 259, 259, 259, 259}},
        MotionCase{"StopsAtTheTop", "step 256\n@1 keydown 82\n@4 quit\n", {172, 72, 0, 0}},
        MotionCase{"StopsAtTheBottom", "step 256\n@1 keydown 81\n@4 quit\n", {372, 416, 416, 416}}),
    ByLabel{});

// A turn of no time moves nothing, and a stall of 10 s takes the whole way down.
INSTANTIATE_TEST_SUITE_P(
    FrameTime, MotionTest,
    ::testing::Values(MotionCase{"NoTimePassed", "counter 7 7\n@1 keydown 82\n@1 quit\n", {272}},
                      MotionCase{"LongStallIsNotCapped",
                                 "counter 0 10240\nfrequency 1024\n@1 keydown 81\n@1 quit\n",
                                 {416}}),
    ByLabel{});

// The cases about what an event, or an odd reading of the clock, does to the motion compare two
// runs frame by frame: the one with it and the plain run, the same keys without the event or
// the same turns on the plain counter. They fail when the event changes the motion, whatever
// the speed. So that they can fail at all, the plain run moves as `moves` says (see movesOf);
// where a case's numbers show its fault only at some speeds, `fault` is the run the fault would
// make, which must draw otherwise.
struct SameMotionCase {
    const char* label;
    std::string script;
    std::string plain;
    std::string moves;
    std::string fault = {};
};

void PrintTo(const SameMotionCase& c, std::ostream* os) {
    *os << c.label;
}

class SameMotionTest : public GameTest, public ::testing::WithParamInterface<SameMotionCase> {};

TEST_P(SameMotionTest, MovesThePlayerPaddleAsThePlainRun) {
    const auto& row = GetParam();
    EXPECT_TRUE(endedCleanly(play(row.plain)));
    const auto plain = playerY(frames());
    ASSERT_EQ(movesOf(plain), row.moves)
        << "the plain run, at PaddleSpeed " << court::PaddleSpeed << " px/s, draws "
        << ::testing::PrintToString(plain) << " " << logNote();
    if (!row.fault.empty()) {
        EXPECT_TRUE(endedCleanly(play(row.fault)));
        ASSERT_NE(playerY(frames()), plain)
            << "at PaddleSpeed " << court::PaddleSpeed << " px/s the fault this case is for "
            << "draws the plain run's rows: give the case numbers that tell them apart";
    }
    EXPECT_TRUE(endedCleanly(play(row.script)));
    EXPECT_EQ(playerY(frames()), plain) << "this case's rows against the plain run's " << logNote();
}

INSTANTIATE_TEST_SUITE_P(
    HeldKeys, SameMotionTest,
    ::testing::Values(
        SameMotionCase{"OtherKeysMoveNothing",
                       "@1 keydown 4\n@1 keydown 79\n@2 keydown 80\n@2 keydown 0\n@3 quit\n",
                       "@3 quit\n", "..."},
        SameMotionCase{"OtherEventsAreSkipped",
                       "@1 event 0x303\n@1 event 0x200\n@1 event 0x400\n@1 keydown 82\n@3 quit\n",
                       "@1 keydown 82\n@3 quit\n", "uuu"},
        SameMotionCase{"RepeatsKeepMoving",
                       "@1 keydown 82\n@2 keydown 82\n@3 keydown 82\n@3 quit\n",
                       "@1 keydown 82\n@3 quit\n", "uuu"},
        SameMotionCase{"PressAndReleaseInOneTurn", "@1 keydown 82\n@1 keyup 82\n@3 quit\n",
                       "@3 quit\n", "..."},
        // The latest event wins, a repeat like any press: its repeat field is not looked at.
        SameMotionCase{"RepeatAfterARelease",
                       "@1 keydown 82\n@1 keyup 82\n@1 keyrepeat 82\n@3 quit\n",
                       "@1 keydown 82\n@3 quit\n", "uuu"},
        SameMotionCase{"OtherKeyReleasedUpStillHeld", "@1 keydown 82\n@2 keyup 4\n@3 quit\n",
                       "@1 keydown 82\n@3 quit\n", "uuu"},
        SameMotionCase{"DownReleasedUpStillHeld",
                       "@1 keydown 82\n@1 keydown 81\n@2 keyup 81\n@4 quit\n",
                       "@2 keydown 82\n@4 quit\n", ".uuu"}),
    ByLabel{});

// Every key but the two arrows sets and clears a flag that nothing reads: pressed alone it
// moves nothing, and pressed and released while Up is held it neither stops nor turns the
// paddle. The keys a player might try (keypad arrows, WASD, vi's, paging), and scancodes no
// keyboard has whose low bits are an arrow's. Values outside SDL_Scancode are toInput's unit
// test's: SDL never sends them, and the game reading one from an event would be undefined.
std::vector<SameMotionCase> otherKeys() {
    const struct {
        const char* label;
        int scancode;
    } keys[] = {{"KeypadUp8", 96},
                {"KeypadDown2", 90},
                {"W", 26},
                {"S", 22},
                {"K", 14},
                {"J", 13},
                {"PageUp", 75},
                {"PageDown", 78},
                {"Unknown0", 0},
                {"UpPlus256", 82 + 256},
                {"DownPlus512", 81 + 512},
                {"NumScancodes", 512}};
    std::vector<SameMotionCase> cases;
    for (const auto& k : keys) {
        const std::string code = std::to_string(k.scancode);
        cases.push_back({k.label,
                         "@1 keydown " + code + "\n@2 keydown 82\n@3 keyup " + code +
                             "\n@4 keydown " + code + "\n@5 quit\n",
                         "@2 keydown 82\n@5 quit\n", ".uuuu"});
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(OtherKeys, SameMotionTest, ::testing::ValuesIn(otherKeys()), ByLabel{});

// What else SDL sends while a key is held (the window losing and regaining focus, exposed,
// moved; the mouse; text input) touches no flag: the paddle keeps moving every turn.
std::vector<SameMotionCase> eventsWhileHeld() {
    const struct {
        const char* label;
        const char* event;
    } events[] = {{"FocusLost", "0x200 13"},
                  {"FocusGained", "0x200 12"},
                  {"TakeFocus", "0x200 15"},
                  {"Exposed", "0x200 3"},
                  {"Shown", "0x200 1"},
                  {"Hidden", "0x200 2"},
                  {"Moved", "0x200 4"},
                  {"Minimized", "0x200 7"},
                  {"Restored", "0x200 9"},
                  {"MouseEnter", "0x200 10"},
                  {"MouseLeave", "0x200 11"},
                  {"WindowNone", "0x200"},
                  {"SysWm", "0x201"},
                  {"TextEditing", "0x302"},
                  {"TextInput", "0x303"},
                  {"KeymapChanged", "0x304"},
                  {"MouseMotion", "0x400"},
                  {"MouseButtonDown", "0x401"},
                  {"MouseButtonUp", "0x402"},
                  {"MouseWheel", "0x403"},
                  {"Clipboard", "0x900"},
                  {"RenderTargetsReset", "0x2000"},
                  {"RenderDeviceReset", "0x2001"},
                  {"User", "0x8000"}};
    std::vector<SameMotionCase> cases;
    for (const auto& e : events) {
        const std::string event = e.event;
        cases.push_back({e.label,
                         "@1 keydown 82\n@2 event " + event + "\n@3 event " + event +
                             "\n@3 event " + event + "\n@4 quit\n",
                         "@1 keydown 82\n@4 quit\n", "uuuu"});
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(EventsWhileHeld, SameMotionTest, ::testing::ValuesIn(eventsWhileHeld()),
                         ByLabel{});

// dt = (current - previous) wrapping in 64 bits, then as doubles over the frequency: each odd
// reading gives the turns that the plain counter, 16 counts a turn at 1024 per second unless
// `step` says otherwise, gives plainly.
INSTANTIATE_TEST_SUITE_P(
    FrameTime, SameMotionTest,
    ::testing::Values(
        SameMotionCase{"FrequencyIsReadEveryTurn",
                       "counter 0 16 32\nfrequency 1024 512\n@1 keydown 82\n@2 quit\n",
                       "counter 0 16 48\n@1 keydown 82\n@2 quit\n", "uu"},
        SameMotionCase{"FirstTurnCountsFromSetUp",
                       "counter 1000 1400\nfrequency 1600\n@1 keydown 82\n@1 quit\n",
                       "step 256\n@1 keydown 82\n@1 quit\n", "u"},
        SameMotionCase{
            "CounterWrapsAround",
            "counter 18446744073709551116 500\nfrequency 16000\n@1 keydown 82\n@1 quit\n",
            "step 64\n@1 keydown 82\n@1 quit\n", "u"},
        SameMotionCase{"DifferenceTakenBeforeConversion",
                       "counter 4611686018427387904 4611686018427388004\nfrequency 1600\n"
                       "@1 keydown 82\n@1 quit\n",
                       "step 64\n@1 keydown 82\n@1 quit\n", "u"},
        // 20 ms at SDL's nanosecond frequency. The quotient taken in double rounds to the float
        // 10737439 / 2^29, which a counter at 2^29 per second gives exactly; taken in float it
        // is one step longer, and at 400 px/s draws the row above (263 for 264).
        SameMotionCase{"DividedInDouble",
                       "counter 0 20000039\nfrequency 1000000000\n@1 keydown 82\n@1 quit\n",
                       "counter 0 10737439\nfrequency 536870912\n@1 keydown 82\n@1 quit\n", "u",
                       "counter 0 10737440\nfrequency 536870912\n@1 keydown 82\n@1 quit\n"}),
    ByLabel{});

using LoopTest = GameTest;

TEST_F(LoopTest, QuitTurnStillUpdatesAndDrawsButPollsNoFurther) {
    // Down is held; in the quit turn a release and an Up press wait behind SDL_QUIT. Either one,
    // if applied, would stop the paddle: the quit turn moves it as the run without them does.
    EXPECT_TRUE(endedCleanly(play("@1 keydown 81\n@3 quit\n")));
    const auto plain = playerY(frames());
    ASSERT_EQ(movesOf(plain), "ddd") << ::testing::PrintToString(plain) << " " << logNote();
    auto outcome = play("@1 keydown 81\n@3 quit\n@3 keyup 81\n@3 keydown 82\n");
    EXPECT_TRUE(endedCleanly(outcome));
    auto all = calls();
    EXPECT_EQ(playerY(framesOf(all)), plain) << "the rows against those of the run without them";

    std::size_t lastReading = 0, readings = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].name == "SDL_GetPerformanceCounter") {
            lastReading = i;
            ++readings;
        }
    EXPECT_EQ(readings, 4u); // set-up and three turns
    std::vector<std::string> polls;
    for (std::size_t i = lastReading; i < all.size(); ++i)
        if (all[i].name == "SDL_PollEvent")
            polls.push_back(all[i].line);
    EXPECT_EQ(polls, std::vector<std::string>{"SDL_PollEvent -> quit"});
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().line, "SDL_Quit");
}

TEST_F(LoopTest, WithoutKeysTheLoopPollsUntilTheQueueIsEmpty) {
    auto outcome = play("@2 quit\n");
    EXPECT_TRUE(endedCleanly(outcome));
    std::vector<std::string> timingAndEvents;
    for (const auto& call : calls())
        if (call.name == "SDL_PollEvent" || call.name == "SDL_GetPerformanceFrequency")
            timingAndEvents.push_back(call.line);
    EXPECT_EQ(
        timingAndEvents,
        (std::vector<std::string>{"SDL_GetPerformanceFrequency -> 1024", "SDL_PollEvent -> none",
                                  "SDL_GetPerformanceFrequency -> 1024", "SDL_PollEvent -> quit"}));
}

// Quarter-second turns: the first serve meets the bottom wall in turn 5, and the speed-up
// there takes the run's third draw, the one after the serve's two.
TEST_F(LoopTest, FirstBounceTakesTheDrawAfterTheServe) {
    auto outcome = play("step 256\n@8 quit\n");
    EXPECT_TRUE(endedCleanly(outcome));
    EXPECT_EQ(ballAt(frames()),
              (std::vector<std::string>{"298,280", "285,328", "271,377", "258,425", "245,464",
                                        "229,415", "213,367", "198,318"}))
        << logNote();
}

// The top-left corner of each frame's nth filled rectangle: 1 the left paddle, 2 the right,
// 3 the ball.
std::vector<std::pair<int, int>> cornersOf(const std::vector<std::vector<Call>>& frames, int n) {
    std::vector<std::pair<int, int>> corners;
    for (const auto& frame : frames) {
        int fills = 0;
        for (const auto& call : frame)
            if (call.name == "SDL_RenderFillRect" && ++fills == n) {
                corners.emplace_back(call.args.size() == 5 ? std::stoi(call.args[1]) : -9999,
                                     call.args.size() == 5 ? std::stoi(call.args[2]) : -9999);
                break;
            }
    }
    return corners;
}

// Through whole rallies, the ball going away from the computer as much as coming at it, the
// right paddle closes on the ball every turn: its top on the ball's top - 24 (centre on
// centre) where the last turn left the ball, by a frame's travel (PaddleSpeed / 16 in these
// turns of 1/16 s) or the whole way. The frames draw positions cut to whole pixels, hence a
// pixel either way.
TEST_F(LoopTest, ComputerFollowsTheBallWhicheverWayItTravels) {
    constexpr int travel = court::PaddleSpeed / 16;
    auto outcome = play("step 64\n@600 quit\n");
    EXPECT_TRUE(endedCleanly(outcome));
    const auto all = frames();
    const auto paddle = cornersOf(all, 2);
    const auto ball = cornersOf(all, 3);
    ASSERT_EQ(paddle.size(), 600u);
    ASSERT_EQ(ball.size(), 600u);
    int away = 0, toward = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        const int target = std::max(ball[i - 1].second - 24, 0);
        const int before = std::abs(paddle[i - 1].second - target);
        const int after = std::abs(paddle[i].second - target);
        const bool goingAway = ball[i].first < ball[i - 1].first;
        (goingAway ? away : toward) += 1;
        ASSERT_LE(after, std::max(before - travel, 0) + 1)
            << "turn " << i + 1 << ", ball at " << ball[i - 1].first << "," << ball[i - 1].second
            << (goingAway ? " going away" : " coming") << ": the paddle went from "
            << paddle[i - 1].second << " to " << paddle[i].second;
    }
    EXPECT_GT(away, 100);
    EXPECT_GT(toward, 100);
}

using ScoreTest = GameTest;

// Every frame renders "0 : 0" anew and releases its surface and texture within the frame,
// also when the font library or the renderer gives nothing back.
TEST_F(ScoreTest, EveryFrameMakesAndReleasesItsOwnScore) {
    auto outcome = play("@2 null TTF_RenderText_Solid\n@4 null SDL_CreateTextureFromSurface\n"
                        "@5 quit\n");
    EXPECT_TRUE(endedCleanly(outcome));
    auto all = frames();
    ASSERT_EQ(all.size(), 5u) << logNote();

    const std::vector<std::string> shapes = {
        "SDL_SetRenderDrawColor renderer 0 0 0 255",       "SDL_RenderClear renderer",
        "SDL_SetRenderDrawColor renderer 255 255 255 255", "SDL_RenderFillRect",
        "SDL_SetRenderDrawColor renderer 255 255 255 255", "SDL_RenderFillRect",
        "SDL_SetRenderDrawColor renderer 255 255 255 255", "SDL_RenderFillRect"};
    for (std::size_t f = 0; f < all.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        const auto& frame = all[f];
        ASSERT_GE(frame.size(), shapes.size() + 2);
        for (std::size_t i = 0; i < shapes.size(); ++i)
            EXPECT_TRUE(frame[i].line.starts_with(shapes[i])) << frame[i].line;
        const auto& text = frame[shapes.size()];
        EXPECT_EQ(text.name, "TTF_RenderText_Solid");
        EXPECT_EQ(text.args,
                  (std::vector<std::string>{"font", "\"0 : 0\"", "255", "255", "255", "0"}));
        EXPECT_EQ(frame.back().line, "SDL_RenderPresent renderer");

        // What is made in this frame is released exactly once in it, after its use.
        std::vector<std::string> rest;
        for (std::size_t i = shapes.size() + 1; i + 1 < frame.size(); ++i)
            rest.push_back(frame[i].line);
        const std::string surface = text.result;
        if (f == 1) {
            EXPECT_EQ(surface, "NULL");
            for (const auto& line : rest)
                EXPECT_TRUE(line.find("surface") == std::string::npos &&
                            line.find("texture") == std::string::npos)
                    << line;
        } else if (f == 3) {
            // Copying and destroying the missing texture may be made with NULL or skipped.
            ASSERT_GE(rest.size(), 2u);
            EXPECT_EQ(rest[0], "SDL_CreateTextureFromSurface renderer " + surface + " -> NULL");
            EXPECT_EQ(rest[1], "SDL_FreeSurface " + surface);
            std::vector<std::string> optional = {
                "SDL_RenderCopy renderer NULL NULL 256 0 128 64 -> 0", "SDL_DestroyTexture NULL"};
            auto next = optional.begin();
            for (std::size_t i = 2; i < rest.size(); ++i) {
                next = std::find(next, optional.end(), rest[i]);
                EXPECT_NE(next, optional.end()) << "unexpected: " << rest[i];
                if (next != optional.end())
                    ++next;
            }
        } else {
            ASSERT_EQ(rest.size(), 4u);
            auto made = frame[shapes.size() + 1].result;
            EXPECT_TRUE(made.starts_with("texture")) << made;
            EXPECT_EQ(rest[0], "SDL_CreateTextureFromSurface renderer " + surface + " -> " + made);
            EXPECT_EQ(rest[1], "SDL_FreeSurface " + surface);
            EXPECT_EQ(rest[2], "SDL_RenderCopy renderer " + made + " NULL 256 0 128 64 -> 0");
            EXPECT_EQ(rest[3], "SDL_DestroyTexture " + made);
        }
    }
}

} // namespace
} // namespace process
