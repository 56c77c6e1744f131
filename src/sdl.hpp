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
#include <type_traits>

namespace rallo {

// The functions the game takes from each library, as X(NAME, RESULT, (PARAMETERS), (ARGUMENTS))
// for SDL_NAME and TTF_NAME, in the order they are looked up: a library that lacks several is
// always reported by the first. The signature is SDL's own, checked below against its headers;
// it is here so that the stand-in libraries of the tests and benchmarks define every function
// from this one list.
#define RALLO_SDL_FUNCTIONS(X)                                                                     \
    X(Init, int, (Uint32 flags), (flags))                                                          \
    X(GetError, const char*, (void), ())                                                           \
    X(CreateWindow, SDL_Window*, (const char* title, int x, int y, int w, int h, Uint32 flags),    \
      (title, x, y, w, h, flags))                                                                  \
    X(CreateRenderer, SDL_Renderer*, (SDL_Window * window, int index, Uint32 flags),               \
      (window, index, flags))                                                                      \
    X(GetPerformanceCounter, Uint64, (void), ())                                                   \
    X(GetPerformanceFrequency, Uint64, (void), ())                                                 \
    X(PollEvent, int, (SDL_Event * event), (event))                                                \
    X(SetRenderDrawColor, int, (SDL_Renderer * renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a),      \
      (renderer, r, g, b, a))                                                                      \
    X(RenderClear, int, (SDL_Renderer * renderer), (renderer))                                     \
    X(RenderFillRect, int, (SDL_Renderer * renderer, const SDL_Rect* rect), (renderer, rect))      \
    X(CreateTextureFromSurface, SDL_Texture*, (SDL_Renderer * renderer, SDL_Surface * surface),    \
      (renderer, surface))                                                                         \
    X(FreeSurface, void, (SDL_Surface * surface), (surface))                                       \
    X(RenderCopy, int,                                                                             \
      (SDL_Renderer * renderer, SDL_Texture * texture, const SDL_Rect* source,                     \
       const SDL_Rect* target),                                                                    \
      (renderer, texture, source, target))                                                         \
    X(DestroyTexture, void, (SDL_Texture * texture), (texture))                                    \
    X(RenderPresent, void, (SDL_Renderer * renderer), (renderer))                                  \
    X(DestroyRenderer, void, (SDL_Renderer * renderer), (renderer))                                \
    X(DestroyWindow, void, (SDL_Window * window), (window))                                        \
    X(Quit, void, (void), ())

#define RALLO_TTF_FUNCTIONS(X)                                                                     \
    X(Init, int, (void), ())                                                                       \
    X(OpenFont, TTF_Font*, (const char* file, int ptsize), (file, ptsize))                         \
    X(RenderText_Solid, SDL_Surface*, (TTF_Font * font, const char* text, SDL_Color fg),           \
      (font, text, fg))                                                                            \
    X(Quit, void, (void), ())

// An entry whose signature is not the header's does not compile. RESULT is a type, which
// parentheses would make an expression.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define RALLO_SDL_SIGNATURE(name, result, parameters, arguments)                                   \
    static_assert(std::is_same_v<decltype(&SDL_##name), result(*) parameters>,                     \
                  "SDL_" #name ": the list's signature is not SDL.h's");
#define RALLO_TTF_SIGNATURE(name, result, parameters, arguments)                                   \
    static_assert(std::is_same_v<decltype(&TTF_##name), result(*) parameters>,                     \
                  "TTF_" #name ": the list's signature is not SDL_ttf.h's");
// NOLINTEND(bugprone-macro-parentheses)
RALLO_SDL_FUNCTIONS(RALLO_SDL_SIGNATURE)
RALLO_TTF_FUNCTIONS(RALLO_TTF_SIGNATURE)
#undef RALLO_SDL_SIGNATURE
#undef RALLO_TTF_SIGNATURE

// NAME is the member's declarator, which parentheses would not make safer.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define RALLO_SDL_SLOT(name, ...) decltype(&SDL_##name) name;
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define RALLO_TTF_SLOT(name, ...) decltype(&TTF_##name) name;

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

// The displays that the session names: DISPLAY for X11, WAYLAND_DISPLAY or WAYLAND_SOCKET for
// Wayland (each set and not empty).
struct NamedDisplays {
    bool x11;
    bool wayland;
};

// The list of video drivers to give SDL when the player has chosen none, or nullptr to leave it
// SDL's own. Without a list, SDL tries drivers whose display no one named: libwayland's default
// socket, wayland-0, behind a dead DISPLAY (a desktop of the same user's, seen over ssh), and
// SDL 2, when nothing answers, settles on its off-screen driver and the game runs unseen. So
// SDL is given the drivers of the named displays alone: one named, its driver, to either
// generation; both, SDL 2 both in its own order (X11 first) and SDL 3 (under sdl2-compat)
// nothing, as its choice between them weighs what the compositor offers; none, SDL 2 both, so
// that it reports the failure rather than run off-screen, and SDL 3 nothing, as it has no
// off-screen fallback.
const char* windowDrivers(NamedDisplays named, bool sdl3);

// Gives SDL the list that windowDrivers makes of the environment, unless the player has chosen
// a driver (SDL_VIDEODRIVER set and not empty). Called once SDL2 is open and before SDL_Init.
void nameWindowDrivers();

// The arrow keys move the player's paddle; every other key is None.
Input toInput(std::int32_t scancode);

// The event seen as a key event; anything but a key-down or key-up is an AssertionDefect.
const SDL_KeyboardEvent& keyboardEvent(const SDL_Event& event);

} // namespace rallo
