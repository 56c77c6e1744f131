// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// libSDL2.so that does nothing, so that an instruction count of a whole run is the program's
// own work. Every frame takes 1/60 s on its counter; the up and down arrows are pressed and
// released on a fixed cycle; after RALLO_BENCH_FRAMES presents (default 1000) every poll
// reports SDL_QUIT.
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

} // namespace

extern "C" {

int SDL_Init(Uint32) {
    return 0;
}
const char* SDL_GetError(void) {
    return "";
}
SDL_Window* SDL_CreateWindow(const char*, int, int, int, int, Uint32) {
    return reinterpret_cast<SDL_Window*>(&windowObject);
}
SDL_Renderer* SDL_CreateRenderer(SDL_Window*, int, Uint32) {
    return reinterpret_cast<SDL_Renderer*>(&rendererObject);
}
Uint64 SDL_GetPerformanceCounter(void) {
    return counter += counterStep;
}
Uint64 SDL_GetPerformanceFrequency(void) {
    return frequency;
}

int SDL_PollEvent(SDL_Event* event) {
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

int SDL_SetRenderDrawColor(SDL_Renderer*, Uint8, Uint8, Uint8, Uint8) {
    return 0;
}
int SDL_RenderClear(SDL_Renderer*) {
    return 0;
}
int SDL_RenderFillRect(SDL_Renderer*, const SDL_Rect*) {
    return 0;
}
SDL_Texture* SDL_CreateTextureFromSurface(SDL_Renderer*, SDL_Surface*) {
    return reinterpret_cast<SDL_Texture*>(&textureObject);
}
void SDL_FreeSurface(SDL_Surface*) {}
int SDL_RenderCopy(SDL_Renderer*, SDL_Texture*, const SDL_Rect*, const SDL_Rect*) {
    return 0;
}
void SDL_DestroyTexture(SDL_Texture*) {}
void SDL_RenderPresent(SDL_Renderer*) {
    ++presents;
}
void SDL_DestroyRenderer(SDL_Renderer*) {}
void SDL_DestroyWindow(SDL_Window*) {}
void SDL_Quit(void) {}

} // extern "C"
