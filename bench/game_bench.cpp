// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The game's own work in one turn: `update`, and `draw` with every SDL slot pointed at a
// function that does nothing.
//
// The states come from a played match: a simulated player who sometimes chases the ball,
// sometimes holds a key and sometimes lets go, at 60 frames per second give or take 10 %.
// Each recorded turn is classified by what `update` does in it, so the mix is the one a real
// match has, and each kind can also be timed on its own.
#include "game.hpp"
#include "random.hpp"
#include "render.hpp"
#include "sdl.hpp"
#include "stand_in.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace rallo {
namespace {

enum class Kind : std::uint8_t { Rally, Wall, Paddle, Point };
constexpr std::size_t kindCount = 4;

struct Turn {
    Game game; // the state before the turn
    float dt;
    Kind kind;
};

// The player's own dice, apart from the game's random source.
std::uint64_t playerDice = 0x9E3779B97F4A7C15u;
std::uint32_t roll() {
    playerDice ^= playerDice << 13;
    playerDice ^= playerDice >> 7;
    playerDice ^= playerDice << 17;
    return static_cast<std::uint32_t>(playerDice >> 32);
}

Kind classify(const Game& before, const Game& after) {
    if (after.playerScore != before.playerScore || after.opponentScore != before.opponentScore)
        return Kind::Point;
    Game probe = before; // vx and vy are writable references only
    Game result = after;
    if ((vx(probe.ball) < 0.0f) != (vx(result.ball) < 0.0f))
        return Kind::Paddle;
    if ((vy(probe.ball) < 0.0f) != (vy(result.ball) < 0.0f))
        return Kind::Wall;
    return Kind::Rally;
}

// Sets the held keys for one turn; the mode changes every half second.
void play(Game& game, std::size_t turn, unsigned& mode) {
    if (turn % 30 == 0)
        mode = roll() % 4;
    bool up = false;
    bool down = false;
    const float paddleCentre = game.player.y + static_cast<float>(PaddleHeight) / 2.0f;
    const float ballCentre = y(game.ball) + static_cast<float>(BallSize) / 2.0f;
    switch (mode) {
    case 0: // chases the ball
    case 1:
        up = ballCentre < paddleCentre - 8.0f;
        down = ballCentre > paddleCentre + 8.0f;
        break;
    case 2: // holds a key it picked
        up = (turn / 30) % 2 == 0;
        down = !up;
        break;
    default: // lets go
        break;
    }
    game.inputs[index(Input::Up)] = up;
    game.inputs[index(Input::Down)] = down;
}

struct Match {
    std::vector<Turn> all;                             // every turn, in playing order
    std::array<std::vector<Turn>, kindCount> byKind{}; // the same turns sorted by kind
};

const Match& match() {
    static const Match recorded = [] {
        constexpr std::size_t turns = 200000;
        Match m;
        seedRandom();
        Game game = *newGame();
        unsigned mode = 0;
        m.all.reserve(turns);
        for (std::size_t turn = 0; turn < turns; ++turn) {
            play(game, turn, mode);
            const float dt =
                (1.0f / 60.0f) * (0.9f + 0.2f * static_cast<float>(roll() % 1001) / 1000.0f);
            const Game before = game;
            update(game, dt);
            const Turn recordedTurn{before, dt, classify(before, game)};
            m.all.push_back(recordedTurn);
            m.byKind[static_cast<std::size_t>(recordedTurn.kind)].push_back(recordedTurn);
        }
        return m;
    }();
    return recorded;
}

// What the frame's SDL calls cost when SDL does nothing: a slot call and a return.
SDL_Surface theSurface{};
char textureObject;

void pointSlotsAtNothing() {
    standin::neutralSlots();
    sdl.SetRenderDrawColor = [](SDL_Renderer*, Uint8, Uint8, Uint8, Uint8) { return 0; };
    sdl.RenderClear = [](SDL_Renderer*) { return 0; };
    sdl.RenderFillRect = [](SDL_Renderer*, const SDL_Rect*) { return 0; };
    sdl.CreateTextureFromSurface = [](SDL_Renderer*, SDL_Surface*) {
        return reinterpret_cast<SDL_Texture*>(&textureObject);
    };
    sdl.FreeSurface = [](SDL_Surface*) {};
    sdl.RenderCopy = [](SDL_Renderer*, SDL_Texture*, const SDL_Rect*, const SDL_Rect*) {
        return 0;
    };
    sdl.DestroyTexture = [](SDL_Texture*) {};
    sdl.RenderPresent = [](SDL_Renderer*) {};
    ttf.RenderText_Solid = [](TTF_Font*, const char*, SDL_Color) { return &theSurface; };
}

SDL_Renderer* const renderer = reinterpret_cast<SDL_Renderer*>(0x1000);
TTF_Font* const font = reinterpret_cast<TTF_Font*>(0x2000);

const std::vector<Turn>& turnsOf(const benchmark::State& state) {
    const auto which = state.range(0);
    return which < 0 ? match().all : match().byKind[static_cast<std::size_t>(which)];
}

void setLabel(benchmark::State& state) {
    static constexpr std::array<const char*, kindCount> names{"rally", "wall", "paddle", "point"};
    const auto which = state.range(0);
    state.SetLabel(which < 0 ? "mix" : names[static_cast<std::size_t>(which)]);
    if (which < 0) {
        const Match& m = match();
        const auto total = static_cast<double>(m.all.size());
        for (std::size_t k = 0; k < kindCount; ++k)
            state.counters[std::string("share_") + names[k]] =
                static_cast<double>(m.byKind[k].size()) / total;
    }
}

// Hands out the recorded turns one after another, round and round.
class TurnCycle {
  public:
    explicit TurnCycle(const std::vector<Turn>& turns) : turns_(turns) {}
    const Turn& next() {
        const Turn& turn = turns_[i_];
        i_ = i_ + 1 == turns_.size() ? 0 : i_ + 1;
        return turn;
    }

  private:
    const std::vector<Turn>& turns_;
    std::size_t i_ = 0;
};

void BM_update(benchmark::State& state) {
    TurnCycle turns{turnsOf(state)};
    for (auto _ : state) {
        const Turn& turn = turns.next();
        Game game = turn.game;
        update(game, turn.dt);
        benchmark::DoNotOptimize(game);
    }
    setLabel(state);
}

void BM_draw(benchmark::State& state) {
    pointSlotsAtNothing();
    TurnCycle turns{turnsOf(state)};
    for (auto _ : state) {
        const Turn& turn = turns.next();
        draw(turn.game, renderer, font);
        benchmark::ClobberMemory();
    }
    setLabel(state);
}

// A whole turn of the game's own work: the rules, then the frame.
void BM_turn(benchmark::State& state) {
    pointSlotsAtNothing();
    TurnCycle turns{turnsOf(state)};
    for (auto _ : state) {
        const Turn& turn = turns.next();
        Game game = turn.game;
        update(game, turn.dt);
        draw(game, renderer, font);
        benchmark::DoNotOptimize(game);
    }
    setLabel(state);
}

// The longest score text there is: two 20-digit scores.
void BM_draw_longest_score(benchmark::State& state) {
    pointSlotsAtNothing();
    Game game = match().all.front().game;
    game.playerScore = std::numeric_limits<std::uint64_t>::max();
    game.opponentScore = std::numeric_limits<std::uint64_t>::max();
    for (auto _ : state) {
        draw(game, renderer, font);
        benchmark::DoNotOptimize(game);
    }
}

// -1: the whole match in playing order; 0..3: one kind of turn.
void kinds(benchmark::internal::Benchmark* b) {
    b->ArgName("kind");
    for (int k = -1; k < static_cast<int>(kindCount); ++k)
        b->Arg(k);
}

BENCHMARK(BM_update)->Apply(kinds);
BENCHMARK(BM_draw)->Apply(kinds);
BENCHMARK(BM_turn)->Arg(-1)->ArgName("kind");
BENCHMARK(BM_draw_longest_score);

} // namespace
} // namespace rallo

BENCHMARK_MAIN();
