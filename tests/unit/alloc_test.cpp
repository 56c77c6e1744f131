// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// A turn of the match allocates nothing: not the rules, which replace the ball by value at a
// point, and not the frame, whose score text lives in a buffer on the stack.
#include "game.hpp"
#include "random.hpp"
#include "render.hpp"
#include "sdl.hpp"
#include "stand_in.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <new>
#include <string>

namespace {

// Only calls made between start() and stop() are counted; the test framework's own
// allocations outside that window are not.
bool counting = false;
std::size_t allocations = 0;
// Counted apart from the allocations, so work that only frees memory taken before the window
// opened shows up too.
std::size_t deallocations = 0;

// Backs the replaced forms of operator new. The request is counted before memory is sought, so one
// that ends in bad_alloc counts as well.
void* allocate(std::size_t size, std::size_t alignment) {
    if (counting)
        ++allocations;
    // malloc(0) may return null, which the check below would take for exhaustion, while operator
    // new must return a non-null pointer even for size 0.
    if (size == 0)
        size = 1;
    void* memory = nullptr;
    // malloc already meets alignments up to that of max_align_t. Beyond that aligned_alloc is
    // used, with the size rounded up to a multiple of the alignment: 100 bytes at 64 become (100 +
    // 63) / 64 * 64 = 128.
    if (alignment <= alignof(std::max_align_t))
        memory = std::malloc(size);
    else
        memory = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

// Deleting null is legal and gives nothing back, so it returns before the count. free() takes
// memory from malloc and from aligned_alloc alike, so one function serves both kinds of delete.
void deallocate(void* memory) noexcept {
    if (memory == nullptr)
        return;
    if (counting)
        ++deallocations;
    std::free(memory);
}

// The nothrow forms report failure as null. The exception has to be caught here, since letting it
// leave a noexcept function would end the program.
void* allocateNoThrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

constexpr std::size_t plain = alignof(std::max_align_t);

} // namespace

// Replacements of the global operators must stand outside any namespace, and they serve the whole
// test program, the framework included. The aligned and nothrow forms are replaced along with the
// plain ones, so that an over-aligned object is counted too and memory from allocate() is given
// back through free().
void* operator new(std::size_t size) {
    return allocate(size, plain);
}
void* operator new[](std::size_t size) {
    return allocate(size, plain);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, plain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, plain);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    deallocate(p);
}
void operator delete[](void* p) noexcept {
    deallocate(p);
}
// The size and alignment that some forms of delete receive are dropped, as free() needs neither.
void operator delete(void* p, std::size_t) noexcept {
    deallocate(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    deallocate(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    deallocate(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    deallocate(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    deallocate(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    deallocate(p);
}
// The nothrow deletes are called by the language itself when a constructor throws after a nothrow
// new.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    deallocate(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    deallocate(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    deallocate(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    deallocate(p);
}

namespace rallo {
namespace {

struct Counts {
    std::size_t allocations;
    std::size_t deallocations;
};

// Runs `work` with the counter on and returns what it counted.
template <typename Work> Counts count(Work&& work) {
    // Zeroed on entry, so calls to count() do not add up. Expectations belong after the call, not
    // inside `work`: a failing one builds its message on the heap and would be counted.
    allocations = 0;
    deallocations = 0;
    counting = true;
    work();
    counting = false;
    return {allocations, deallocations};
}

// SDL that does nothing; the score text handed to the font is kept for the checks.
std::array<char, 64> lastText{};
std::size_t frameCalls = 0;
// Only the addresses of the surface and the texture object are used, as non-null results that
// stand for success.
SDL_Surface theSurface{};
char textureObject;
SDL_Renderer* const theRenderer = reinterpret_cast<SDL_Renderer*>(0x1000);
TTF_Font* const theFont = reinterpret_cast<TTF_Font*>(0x2000);

class AllocationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both tables are shared by the whole program, so they are saved before any slot is
        // changed and put back in TearDown.
        savedSdl = sdl;
        savedTtf = ttf;
        // Every slot of the list does nothing; the frame's own calls are then counted.
        standin::neutralSlots();
        frameCalls = 0;
        lastText.fill('\0');
        sdl.SetRenderDrawColor = [](SDL_Renderer*, Uint8, Uint8, Uint8, Uint8) {
            ++frameCalls;
            return 0;
        };
        sdl.RenderClear = [](SDL_Renderer*) {
            ++frameCalls;
            return 0;
        };
        sdl.RenderFillRect = [](SDL_Renderer*, const SDL_Rect*) {
            ++frameCalls;
            return 0;
        };
        ttf.RenderText_Solid = [](TTF_Font*, const char* text, SDL_Color) {
            ++frameCalls;
            // Copies at most 63 characters, so the last byte keeps its '\0'. strncpy pads a
            // shorter text with zeros, so nothing of a longer earlier one remains.
            std::strncpy(lastText.data(), text, lastText.size() - 1);
            return &theSurface;
        };
        sdl.CreateTextureFromSurface = [](SDL_Renderer*, SDL_Surface*) {
            ++frameCalls;
            return reinterpret_cast<SDL_Texture*>(&textureObject);
        };
        sdl.FreeSurface = [](SDL_Surface*) { ++frameCalls; };
        sdl.RenderCopy = [](SDL_Renderer*, SDL_Texture*, const SDL_Rect*, const SDL_Rect*) {
            ++frameCalls;
            return 0;
        };
        sdl.DestroyTexture = [](SDL_Texture*) { ++frameCalls; };
        sdl.RenderPresent = [](SDL_Renderer*) { ++frameCalls; };
        // Seeded before the new game, whose first serve draws from the random source.
        seedRandom();
        game = *newGame();
    }
    void TearDown() override {
        sdl = savedSdl;
        ttf = savedTtf;
        seedRandom();
    }

    void place(float bx, float by, float bvx, float bvy) {
        setX(game.ball, bx);
        setY(game.ball, by);
        vx(game.ball) = bvx;
        vy(game.ball) = bvy;
    }

    SdlFunctions savedSdl{};
    TtfFunctions savedTtf{};
    // Held by value: the record newGame() allocates is copied and freed at once. This first value
    // is made before SetUp seeds the source, and SetUp replaces it.
    Game game = *newGame();
};

// The counter sees what it should: the one Game record a new match makes.
TEST_F(AllocationTest, CounterSeesTheNewGame) {
    // Declared outside the counted work, so the record outlives the count and is freed only by the
    // reset below.
    std::unique_ptr<Game> made;
    const Counts counts = count([&] { made = newGame(); });
    EXPECT_EQ(counts.allocations, 1u);
    made.reset();
}

constexpr float frame = 1.0f / 60.0f;

struct TurnCase {
    const char* name;
    float x, y, vx, vy;
    bool up, down;
    // What the turn must have done, so that the path under test really ran.
    bool (*happened)(const Game& before, Game& after);
};

// One frame moves a ball at 300 px/s by 5 pixels, so each start lies just short of its event. From
// y 2 it reaches -3 and is put back on 0; from y 462 it reaches 467, past 464; from x 34 it
// reaches 29, behind the paddle's face at 32; from x 639 it reaches 644, past 640.
const TurnCase turnCases[] = {
    {"mid-rally", 320, 240, 200, 50, false, false,
     [](const Game& before, Game& after) {
         return x(after.ball) > x(before.ball) && after.playerScore == 0 &&
                after.opponentScore == 0;
     }},
    {"top wall", 300, 2, 200, -300, true, false,
     [](const Game&, Game& after) { return y(after.ball) == 0.0f && vy(after.ball) > 0.0f; }},
    {"bottom wall", 300, 462, 200, 300, false, true,
     [](const Game&, Game& after) { return y(after.ball) == 464.0f && vy(after.ball) < 0.0f; }},
    {"player's paddle", 34, 290, -300, 0, false, false,
     [](const Game&, Game& after) { return x(after.ball) == 32.0f && vx(after.ball) > 0.0f; }},
    {"computer's paddle", 590, 296, 300, 0, true, true,
     [](const Game&, Game& after) { return x(after.ball) == 592.0f && vx(after.ball) < 0.0f; }},
    {"point to the player", 639, 100, 300, 0, false, false,
     [](const Game&, Game& after) { return after.playerScore == 1 && x(after.ball) == 312.0f; }},
    {"point to the computer", -15, 100, -300, 0, true, false,
     [](const Game&, Game& after) { return after.opponentScore == 1 && x(after.ball) == 312.0f; }},
};

TEST_F(AllocationTest, NoTurnOfTheRulesAllocates) {
    for (const TurnCase& c : turnCases) {
        SCOPED_TRACE(c.name);
        // newGame() allocates, so the match is renewed outside the count. This also clears the
        // scores that the cases compare with 0 and 1.
        game = *newGame();
        place(c.x, c.y, c.vx, c.vy);
        game.inputs[index(Input::Up)] = c.up;
        game.inputs[index(Input::Down)] = c.down;
        const Game before = game;
        const Counts counts = count([&] { update(game, frame); });
        // Without this check a turn that did nothing would pass with its zero counts.
        EXPECT_TRUE(c.happened(before, game));
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.deallocations, 0u);
    }
}

TEST_F(AllocationTest, NoFrameAllocates) {
    // The largest score has 20 digits, so two of them and " : " make the longest text, 43
    // characters.
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t player, opponent;
        const char* text;
    } scores[] = {
        {0, 0, "0 : 0"},
        {12, 3, "12 : 3"},
        {most, most, "18446744073709551615 : 18446744073709551615"},
    };
    for (const auto& s : scores) {
        SCOPED_TRACE(s.text);
        game.playerScore = s.player;
        game.opponentScore = s.opponent;
        frameCalls = 0;
        const Counts counts = count([&] { draw(game, theRenderer, theFont); });
        EXPECT_EQ(std::string(lastText.data()), s.text);
        EXPECT_EQ(frameCalls, 14u); // the whole frame ran, score and present included
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.deallocations, 0u);
    }
}

// A long match at 60 frames per second, the player holding and letting go of the keys: not
// one allocation in thousands of turns, points and all.
TEST_F(AllocationTest, ALongMatchAllocatesNothing) {
    // A single count spans 20000 turns, about 333 seconds of play, so one allocation anywhere in
    // it fails the test.
    const Counts counts = count([&] {
        for (int turn = 0; turn < 20000; ++turn) {
            // The keys repeat every 240 turns, or 4 seconds: up for 60, none for 60, down for 60,
            // none for 60. Turn 250 is the 10th of its cycle and holds up; turn 390 is the 150th
            // and holds down.
            game.inputs[index(Input::Up)] = turn % 240 < 60;
            game.inputs[index(Input::Down)] = turn % 240 >= 120 && turn % 240 < 180;
            update(game, frame);
            draw(game, theRenderer, theFont);
        }
    });
    // Shows that at least one point was scored, so the count took in replacing the ball.
    EXPECT_GT(game.playerScore + game.opponentScore, 0u);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
}

} // namespace
} // namespace rallo
