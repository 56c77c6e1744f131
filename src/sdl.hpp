// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The only door to SDL2 and SDL2_ttf. Neither is linked: both are opened when the program
// starts, and every function the game uses is looked up into the slots below. The
// installed headers give the types and signatures, nothing more.
//
// Every call the game makes goes through `sdl` or `ttf`; tests may point a slot at a
// double of their own.
#pragma once

#include "game.hpp"

#include <SDL.h>
#include <SDL_ttf.h>
#include <array>
#include <cstdint>

namespace rallo {

// The functions the game takes from each library, as X(NAME) for SDL_NAME and TTF_NAME, in
// the order they are looked up: a library that lacks several is always reported by the first.
#define RALLO_SDL_FUNCTIONS(X)                                                                     \
    X(Init)                                                                                        \
    X(GetError)                                                                                    \
    X(CreateWindow)                                                                                \
    X(CreateRenderer)                                                                              \
    X(GetPerformanceCounter)                                                                       \
    X(GetPerformanceFrequency)                                                                     \
    X(PollEvent)                                                                                   \
    X(SetRenderDrawColor)                                                                          \
    X(RenderClear)                                                                                 \
    X(RenderFillRect)                                                                              \
    X(CreateTextureFromSurface)                                                                    \
    X(FreeSurface)                                                                                 \
    X(RenderCopy)                                                                                  \
    X(DestroyTexture)                                                                              \
    X(RenderPresent)                                                                               \
    X(DestroyRenderer)                                                                             \
    X(DestroyWindow)                                                                               \
    X(Quit)

#define RALLO_TTF_FUNCTIONS(X)                                                                     \
    X(Init)                                                                                        \
    X(OpenFont)                                                                                    \
    X(RenderText_Solid)                                                                            \
    X(Quit)

// NAME is the member's declarator, which parentheses would not make safer.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define RALLO_SDL_SLOT(name) decltype(&SDL_##name) name;
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define RALLO_TTF_SLOT(name) decltype(&TTF_##name) name;

struct SdlFunctions {
    RALLO_SDL_FUNCTIONS(RALLO_SDL_SLOT)
};

struct TtfFunctions {
    RALLO_TTF_FUNCTIONS(RALLO_TTF_SLOT)
};

#undef RALLO_SDL_SLOT
#undef RALLO_TTF_SLOT

// The file names each library is tried under, in this order; the first that opens is kept.
inline constexpr std::array<const char*, 4> sdlFiles{"libSDL2.so", "libSDL2.so.0", "libSDL2-2.0.so",
                                                     "libSDL2-2.0.so.0"};
inline constexpr std::array<const char*, 4> ttfFiles{"libSDL2_ttf.so", "libSDL2_ttf.so.0",
                                                     "libSDL2_ttf-2.0.so", "libSDL2_ttf-2.0.so.0"};

extern SdlFunctions sdl;
extern TtfFunctions ttf;

// Opens SDL2, then SDL2_ttf, and fills every slot. A library that no file name opens, or a
// function it lacks, is reported and ends the process with status 1.
void bindLibraries();

// The arrow keys move the player's paddle; every other key is None.
Input toInput(std::int32_t scancode);

// The event seen as a key event; anything but a key-down or key-up is an AssertionDefect.
const SDL_KeyboardEvent& keyboardEvent(const SDL_Event& event);

} // namespace rallo
