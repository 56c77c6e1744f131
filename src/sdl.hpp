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
#include <cstdint>

namespace rallo {

struct SdlFunctions {
    decltype(&SDL_Init) Init;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_CreateWindow) CreateWindow;
    decltype(&SDL_CreateRenderer) CreateRenderer;
    decltype(&SDL_GetPerformanceCounter) GetPerformanceCounter;
    decltype(&SDL_GetPerformanceFrequency) GetPerformanceFrequency;
    decltype(&SDL_PollEvent) PollEvent;
    decltype(&SDL_SetRenderDrawColor) SetRenderDrawColor;
    decltype(&SDL_RenderClear) RenderClear;
    decltype(&SDL_RenderFillRect) RenderFillRect;
    decltype(&SDL_CreateTextureFromSurface) CreateTextureFromSurface;
    decltype(&SDL_FreeSurface) FreeSurface;
    decltype(&SDL_RenderCopy) RenderCopy;
    decltype(&SDL_DestroyTexture) DestroyTexture;
    decltype(&SDL_RenderPresent) RenderPresent;
    decltype(&SDL_DestroyRenderer) DestroyRenderer;
    decltype(&SDL_DestroyWindow) DestroyWindow;
    decltype(&SDL_Quit) Quit;
};

struct TtfFunctions {
    decltype(&TTF_Init) Init;
    decltype(&TTF_OpenFont) OpenFont;
    decltype(&TTF_RenderText_Solid) RenderText_Solid;
    decltype(&TTF_Quit) Quit;
};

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
