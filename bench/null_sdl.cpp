// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// libSDL2.so that does nothing, so that an instruction count of a whole run is the program's
// own work. Every frame takes 1/60 s on its counter; the up and down arrows are pressed and
// released on a fixed cycle; after RALLO_BENCH_FRAMES presents (default 1000) every poll
// reports SDL_QUIT. Every other function of the game's list returns zero or NULL.
#include "stand_in.hpp"

#include <SDL.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr Uint64 frequency = 60000;
constexpr Uint64 counterStep = frequency / 60;
constexpr long keyCycle = 120;

// One key event at a set turn of every cycle: the player's paddle spends about half the
// match moving.
struct KeyChange {
    long turn;
    Uint32 type;
    SDL_Scancode scancode;
};
constexpr KeyChange keyChanges[] = {
    {10, SDL_KEYDOWN, SDL_SCANCODE_UP},
    {40, SDL_KEYUP, SDL_SCANCODE_UP},
    {70, SDL_KEYDOWN, SDL_SCANCODE_DOWN},
    {100, SDL_KEYUP, SDL_SCANCODE_DOWN},
};

long frameLimit = 1000;
long presents = 0;
long lastKeyTurn = -1;
Uint64 counter = 0;

char windowObject;
char rendererObject;
char textureObject;

__attribute__((constructor)) void load() {
    if (const char* frames = std::getenv("RALLO_BENCH_FRAMES");
        frames != nullptr && *frames != '\0')
        frameLimit = std::strtol(frames, nullptr, 10);
}

// Whatever the game's list holds and nothing below names: nothing done, zero or NULL returned.
template <auto Function> struct Behaviour {
    template <typename... Arguments> static standin::Result<Function> call(Arguments...) {
        return standin::neutral<Function>();
    }
};

template <> struct Behaviour<&SDL_GetError> {
    static const char* call() { return ""; }
};
template <> struct Behaviour<&SDL_CreateWindow> {
    static SDL_Window* call(const char*, int, int, int, int, Uint32) {
        return reinterpret_cast<SDL_Window*>(&windowObject);
    }
};
template <> struct Behaviour<&SDL_CreateRenderer> {
    static SDL_Renderer* call(SDL_Window*, int, Uint32) {
        return reinterpret_cast<SDL_Renderer*>(&rendererObject);
    }
};
template <> struct Behaviour<&SDL_GetPerformanceCounter> {
    static Uint64 call() { return counter += counterStep; }
};
template <> struct Behaviour<&SDL_GetPerformanceFrequency> {
    static Uint64 call() { return frequency; }
};

template <> struct Behaviour<&SDL_PollEvent> {
    static int call(SDL_Event* event) {
        if (presents >= frameLimit) {
            std::memset(event, 0, sizeof *event);
            event->type = SDL_QUIT;
            return 1;
        }
        if (presents == lastKeyTurn)
            return 0;
        for (const KeyChange& change : keyChanges) {
            if (presents % keyCycle == change.turn) {
                lastKeyTurn = presents;
                std::memset(event, 0, sizeof *event);
                event->type = change.type;
                event->key.state = change.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                event->key.keysym.scancode = change.scancode;
                return 1;
            }
        }
        return 0;
    }
};

template <> struct Behaviour<&SDL_CreateTextureFromSurface> {
    static SDL_Texture* call(SDL_Renderer*, SDL_Surface*) {
        return reinterpret_cast<SDL_Texture*>(&textureObject);
    }
};
template <> struct Behaviour<&SDL_RenderPresent> {
    static void call(SDL_Renderer*) { ++presents; }
};

} // namespace

RALLO_SDL_FUNCTIONS(RALLO_STAND_IN_SDL)
