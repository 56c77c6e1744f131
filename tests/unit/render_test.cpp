// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "random.hpp"
#include "render.hpp"
#include "stand_in.hpp"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace rallo {
namespace {

// Every SDL call of a frame, as text, in the order made.
std::vector<std::string> calls;
// What the doubles for `RenderText_Solid` and `CreateTextureFromSurface` return. A test sets one
// to null to play a failed call, and `SetUp` makes both valid again.
SDL_Surface* surfaceToGive = nullptr;
SDL_Texture* textureToGive = nullptr;

// Made-up addresses that the doubles compare or test for null but do not dereference. Passing one
// to a real SDL or TTF function would be an invalid access.
SDL_Renderer* const theRenderer = reinterpret_cast<SDL_Renderer*>(0x1000);
TTF_Font* const theFont = reinterpret_cast<TTF_Font*>(0x2000);
SDL_Surface* const aSurface = reinterpret_cast<SDL_Surface*>(0x3000);
SDL_Texture* const aTexture = reinterpret_cast<SDL_Texture*>(0x4000);

// Gives x, y, width and height. A null rectangle, which to `RenderCopy` means the whole texture,
// is written as "null".
std::string rect(const SDL_Rect* r) {
    if (r == nullptr)
        return "null";
    return std::to_string(r->x) + "," + std::to_string(r->y) + "," + std::to_string(r->w) + "," +
           std::to_string(r->h);
}

// Keeps addresses out of the recorded text, so the expected lists need to tell just null from
// non-null.
std::string handle(const void* p) {
    return p == nullptr ? "null" : "ok";
}

// A call to a function of the game's list that the test has no double for.
void unexpected(const char* name) {
    calls.push_back(std::string("unexpected ") + name);
}

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both tables are global, so they are copied before the first change and put back in
        // `TearDown`. Otherwise later tests in the same program would call these doubles.
        saved = sdl;
        savedTtf = ttf;
        calls.clear();
        surfaceToGive = aSurface;
        textureToGive = aTexture;
// The list macro applies this to each function of the game's table, so the whole table is filled
// before the doubles below replace some entries. The order matters: run later, it would overwrite
// them. A call without a double then shows up in `calls` and breaks the comparison with the
// expected list.
#define RALLO_UNEXPECTED_SDL(name, ...) sdl.name = &standin::Noted<&SDL_##name, unexpected>::call;
#define RALLO_UNEXPECTED_TTF(name, ...) ttf.name = &standin::Noted<&TTF_##name, unexpected>::call;
        RALLO_SDL_FUNCTIONS(RALLO_UNEXPECTED_SDL)
        RALLO_TTF_FUNCTIONS(RALLO_UNEXPECTED_TTF)
#undef RALLO_UNEXPECTED_SDL
#undef RALLO_UNEXPECTED_TTF
        sdl.SetRenderDrawColor = [](SDL_Renderer* r, Uint8 red, Uint8 g, Uint8 b, Uint8 a) {
            EXPECT_EQ(r, theRenderer);
            calls.push_back("colour " + std::to_string(red) + "," + std::to_string(g) + "," +
                            std::to_string(b) + "," + std::to_string(a));
            return -1; // a failing call must not stop the frame
        };
        sdl.RenderClear = [](SDL_Renderer*) {
            calls.push_back("clear");
            return -1;
        };
        sdl.RenderFillRect = [](SDL_Renderer*, const SDL_Rect* r) {
            calls.push_back("fill " + rect(r));
            return -1;
        };
        ttf.RenderText_Solid = [](TTF_Font* font, const char* text, SDL_Color c) {
            EXPECT_EQ(font, theFont);
            calls.push_back("text \"" + std::string(text) + "\" " + std::to_string(c.r) + "," +
                            std::to_string(c.g) + "," + std::to_string(c.b) + "," +
                            std::to_string(c.a));
            return surfaceToGive;
        };
        sdl.CreateTextureFromSurface = [](SDL_Renderer*, SDL_Surface* s) {
            calls.push_back("texture from " + handle(s));
            return textureToGive;
        };
        sdl.FreeSurface = [](SDL_Surface* s) { calls.push_back("free surface " + handle(s)); };
        sdl.RenderCopy = [](SDL_Renderer*, SDL_Texture* t, const SDL_Rect* src,
                            const SDL_Rect* dst) {
            calls.push_back("copy " + handle(t) + " " + rect(src) + " " + rect(dst));
            return -1;
        };
        sdl.DestroyTexture = [](SDL_Texture* t) {
            calls.push_back("destroy texture " + handle(t));
        };
        sdl.RenderPresent = [](SDL_Renderer*) { calls.push_back("present"); };
        // Seeded before `newGame`, so that anything it draws is the same in each test.
        seedRandom();
        game = newGame();
    }
    void TearDown() override {
        sdl = saved;
        ttf = savedTtf;
        seedRandom();
    }

    // Returns a copy of the calls of one frame. `calls` itself keeps them until the next frame, so
    // a test may also read it directly.
    std::vector<std::string> frame() {
        calls.clear();
        draw(*game, theRenderer, theFont);
        return calls;
    }

    SdlFunctions saved{};
    TtfFunctions savedTtf{};
    std::unique_ptr<Game> game;
};

TEST_F(RenderTest, NewGameFrameInOrder) {
    // Other tests pick entries by their index here: 3 is the player's paddle, 5 the opponent's, 7
    // the ball, 8 the score text and 11 its copy. A call added or moved in the frame shifts those
    // indices too. The surface is freed once the texture is made from it, and the texture is
    // destroyed after the copy.
    const std::vector<std::string> expected = {
        "colour 0,0,0,255",
        "clear",
        "colour 255,255,255,255",
        "fill 16,272,16,64",
        "colour 255,255,255,255",
        "fill 608,272,16,64",
        "colour 255,255,255,255",
        "fill 312,232,16,16",
        "text \"0 : 0\" 255,255,255,0",
        "texture from ok",
        "free surface ok",
        "copy ok null 256,0,128,64",
        "destroy texture ok",
        "present",
    };
    EXPECT_EQ(frame(), expected);
    EXPECT_EQ(frame(), expected) << "nothing carries over between frames";
}

TEST_F(RenderTest, PositionsTruncateTowardZero) {
    struct Case {
        float position;
        int pixel;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Converting a float outside the range of int is undefined in C++, so the ends, the infinities
    // and NaN each need a defined result. Truncation differs from rounding down below zero: -5.6
    // gives -5, not -6. Near 2^31 floats are 128 or more apart, so 2147483520 is followed directly
    // by 2147483648, one more than INT_MAX.
    const Case cases[] = {
        {271.9f, 271},
        {-5.6f, -5},
        {639.5f, 639},
        {-0.9f, 0},
        {2147483520.0f, 2147483520}, // the largest float below 2^31
        {-2147483648.0f, INT_MIN},
        {2147483648.0f, INT_MAX}, // beyond the range: its nearest end
        {-2147483904.0f, INT_MIN},
        {inf, INT_MAX},
        {-inf, INT_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toPixel(c.position), c.pixel) << c.position;

    // The same conversion seen through a whole frame: 271.9 becomes y 271 for the paddle, and the
    // ball at (-5.6, 639.5) is filled at -5,639 although it lies partly off the left edge.
    game->player.y = 271.9f;
    setX(game->ball, -5.6f);
    setY(game->ball, 639.5f);
    const std::vector<std::string> made = frame();
    EXPECT_EQ(made[3], "fill 16,271,16,64");
    EXPECT_EQ(made[7], "fill -5,639,16,16");
}

TEST_F(RenderTest, ScoreTextPlayerFirst) {
    struct Case {
        std::uint64_t player, opponent;
        const char* text;
    };
    // The last case is the longest text possible: two 20-digit numbers and the three characters
    // between them make 43.
    const Case cases[] = {
        {0, 0, "0 : 0"},
        {12, 3, "12 : 3"},
        {7, 10, "7 : 10"},
        {123, 45, "123 : 45"},
        {UINT64_MAX, UINT64_MAX, "18446744073709551615 : 18446744073709551615"},
    };
    for (const Case& c : cases) {
        const ScoreText text = scoreText(c.player, c.opponent);
        EXPECT_STREQ(text.c_str(), c.text);
        // `length` leaves out the terminating null, as `std::string::size` does.
        EXPECT_EQ(text.length, std::string(c.text).size());
        game->playerScore = c.player;
        game->opponentScore = c.opponent;
        EXPECT_EQ(frame()[8], std::string("text \"") + c.text + "\" 255,255,255,0");
        EXPECT_EQ(calls[11], "copy ok null 256,0,128,64") << "every text fills the same box";
    }
}

// Each shape is filled from inside its own routine, called by the frame's, so a signal that
// lands there names both.
TEST_F(RenderTest, EachShapeIsFilledInsideItsOwnRoutine) {
    // Static because a lambda stored as a plain function pointer cannot capture a local variable.
    // It outlives the test, hence the `clear` in case the test is repeated in one run.
    static std::vector<std::string> routines;
    routines.clear();
    // Replaces the double from `SetUp` for this test, so fills go to `routines` and not to
    // `calls`. The trace is read during the call, while the records of the drawing routines are
    // still active.
    sdl.RenderFillRect = [](SDL_Renderer*, const SDL_Rect*) {
        std::string names;
        for (const TraceEntry& entry : currentTrace())
            names += std::string(entry.routine) + " ";
        routines.push_back(names);
        return 0;
    };
    frame();
    // Three fills, for two paddles and the ball. Each sees two records, both named `draw`: the
    // frame's and the shape's own.
    EXPECT_EQ(routines, std::vector<std::string>(3, "draw draw "));
}

// Without a surface or a texture the frame loses only its score.
TEST_F(RenderTest, MissingSurfaceOrTextureCostsOnlyTheScore) {
    surfaceToGive = nullptr;
    std::vector<std::string> made = frame();
    // The full frame makes 14 calls. Without a surface the texture, free, copy and destroy steps
    // drop out, which leaves 10. The size is asserted because the lines below index into the list.
    ASSERT_EQ(made.size(), 10u);
    EXPECT_EQ(made[8], "text \"0 : 0\" 255,255,255,0");
    EXPECT_EQ(made[9], "present");

    surfaceToGive = aSurface;
    textureToGive = nullptr;
    made = frame();
    // Without a texture just the copy and the destroy drop out, 14 - 2 = 12. The surface does
    // exist here and must still be freed.
    ASSERT_EQ(made.size(), 12u);
    EXPECT_EQ(made[9], "texture from ok");
    EXPECT_EQ(made[10], "free surface ok");
    EXPECT_EQ(made[11], "present");
}

} // namespace
} // namespace rallo
