// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The yardstick for the game's frame cost: the same libraries opened the same way, the same
// set-up and the same SDL calls every frame, with constant values and none of the game's
// code. Whatever the game costs beyond this program is the game's own doing.
#include "sdl.hpp"

#include <array>
#include <cstdio>
#include <dlfcn.h>

namespace {

// The slot types are the game's contract with SDL; none of its code is used.
rallo::SdlFunctions sdl{};
rallo::TtfFunctions ttf{};

void* open(const std::array<const char*, 4>& files) {
    for (const char* file : files)
        if (void* handle = dlopen(file, RTLD_NOW))
            return handle;
    return nullptr;
}

template <typename Function> bool bind(void* library, const char* name, Function& slot) {
    void* symbol = dlsym(library, name);
    slot = reinterpret_cast<Function>(symbol);
    if (symbol == nullptr)
        std::fprintf(stderr, "baseline: the library has no %s\n", name);
    return symbol != nullptr;
}

bool bindAll() {
    void* library = open(rallo::sdlFiles);
    if (library == nullptr)
        return false;
    bool ok = true;
#define RALLO_BIND_SDL(name, ...) ok = bind(library, "SDL_" #name, sdl.name) && ok;
#define RALLO_BIND_TTF(name, ...) ok = bind(library, "TTF_" #name, ttf.name) && ok;
    RALLO_SDL_FUNCTIONS(RALLO_BIND_SDL)

    library = open(rallo::ttfFiles);
    if (library == nullptr)
        return false;
    RALLO_TTF_FUNCTIONS(RALLO_BIND_TTF)
#undef RALLO_BIND_SDL
#undef RALLO_BIND_TTF
    return ok;
}

int fail(const char* step) {
    std::fprintf(stderr, "baseline: %s failed: %s\n", step, sdl.GetError());
    return 1;
}

// One frame as the game draws a fresh match: both paddles and the ball where a new game
// puts them, and the score "0 : 0".
void drawFrame(SDL_Renderer* renderer, TTF_Font* font) {
    static constexpr SDL_Rect player{16, 272, 16, 64};
    static constexpr SDL_Rect opponent{608, 272, 16, 64};
    static constexpr SDL_Rect ball{312, 232, 16, 16};
    static constexpr SDL_Rect scoreBox{256, 0, 128, 64};
    sdl.SetRenderDrawColor(renderer, 0, 0, 0, 255);
    sdl.RenderClear(renderer);
    sdl.SetRenderDrawColor(renderer, 255, 255, 255, 255);
    sdl.RenderFillRect(renderer, &player);
    sdl.SetRenderDrawColor(renderer, 255, 255, 255, 255);
    sdl.RenderFillRect(renderer, &opponent);
    sdl.SetRenderDrawColor(renderer, 255, 255, 255, 255);
    sdl.RenderFillRect(renderer, &ball);
    SDL_Surface* surface = ttf.RenderText_Solid(font, "0 : 0", SDL_Color{255, 255, 255, 0});
    if (surface != nullptr) {
        SDL_Texture* texture = sdl.CreateTextureFromSurface(renderer, surface);
        sdl.FreeSurface(surface);
        if (texture != nullptr) {
            sdl.RenderCopy(renderer, texture, nullptr, &scoreBox);
            sdl.DestroyTexture(texture);
        }
    }
    sdl.RenderPresent(renderer);
}

} // namespace

int main() {
    if (!bindAll()) {
        std::fprintf(stderr, "baseline: SDL2 or SDL2_ttf could not be bound\n");
        return 1;
    }
    if (sdl.Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return fail("SDL_Init");
    SDL_Window* window = sdl.CreateWindow("Rallo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          640, 480, SDL_WINDOW_SHOWN);
    if (window == nullptr)
        return fail("SDL_CreateWindow");
    SDL_Renderer* renderer = sdl.CreateRenderer(
        window, -1,
        SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
    if (renderer == nullptr)
        return fail("SDL_CreateRenderer");
    if (ttf.Init() != 0)
        return fail("TTF_Init");
    TTF_Font* font = ttf.OpenFont("./assets/UbuntuMono-R.ttf", 64);
    if (font == nullptr)
        return fail("TTF_OpenFont");

    // The loop's own calls as well: the counter, its frequency and the event queue.
    Uint64 counter = sdl.GetPerformanceCounter();
    SDL_Event event;
    bool running = true;
    while (running) {
        counter = sdl.GetPerformanceCounter();
        static_cast<void>(sdl.GetPerformanceFrequency());
        while (sdl.PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT) {
                running = false;
                break;
            }
        }
        drawFrame(renderer, font);
    }
    static_cast<void>(counter);

    ttf.Quit();
    sdl.DestroyRenderer(renderer);
    sdl.DestroyWindow(window);
    sdl.Quit();
    return 0;
}
