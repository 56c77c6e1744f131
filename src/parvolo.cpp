// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Rallo: start-up, set-up, the frame loop and teardown.
#include "game.hpp"
#include "random.hpp"
#include "render.hpp"
#include "scope.hpp"
#include "sdl.hpp"
#include "trace.hpp"

#include <cstdint>
#include <string>

namespace rallo {

namespace {

constexpr Uint32 initFlags = SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS;
constexpr Uint32 windowFlags = SDL_WINDOW_SHOWN;
constexpr Uint32 rendererFlags =
    SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE;
constexpr const char* fontFile = "./assets/UbuntuMono-R.ttf";

static_assert(initFlags == 0x4021 && rendererFlags == 14 && sizeof(SDL_Event) == 56);

// The prefix names the step; SDL's own text, read at once, follows it.
std::string setupFailure(const char* prefix) {
    RALLO_TRACE("setupFailure");
    const char* error = sdl.GetError();
    return std::string(prefix) + (error != nullptr ? error : "");
}

// Seconds between two counter readings; the subtraction wraps with the counter.
float frameSeconds(std::uint64_t previous, std::uint64_t current, std::uint64_t frequency) {
    RALLO_TRACE("frameSeconds");
    return static_cast<float>(static_cast<double>(current - previous) /
                              static_cast<double>(frequency));
}

} // namespace

// Set-up in a fixed order, each release bound to its scope, so a failed step and the
// normal end both release in reverse order. The font is never closed.
void main() { // NOLINT(bugprone-exception-escape): failures go to the top level
    RALLO_TRACE("main");
    RALLO_TRACE_LINE();
    if (sdl.Init(initFlags) != 0)
        throw SDLException(setupFailure("SDL2 initialization failed, SDL error "));
    const ScopeGuard quitSdl{[] { sdl.Quit(); }};

    RALLO_TRACE_LINE();
    SDL_Window* window = sdl.CreateWindow("Rallo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          WindowWidth, WindowHeight, windowFlags);
    if (window == nullptr)
        throw SDLException(setupFailure("window could not be created, SDL error "));
    const ScopeGuard destroyWindow{[window] { sdl.DestroyWindow(window); }};

    RALLO_TRACE_LINE();
    SDL_Renderer* renderer = sdl.CreateRenderer(window, -1, rendererFlags);
    if (renderer == nullptr)
        throw SDLException(setupFailure("renderer could not be created, SDL error "));
    const ScopeGuard destroyRenderer{[renderer] { sdl.DestroyRenderer(renderer); }};

    RALLO_TRACE_LINE();
    if (ttf.Init() != 0)
        throw SDLException(setupFailure("SDL_TTF initialization failed, SDL error "));
    const ScopeGuard quitTtf{[] { ttf.Quit(); }};

    RALLO_TRACE_LINE();
    TTF_Font* font = ttf.OpenFont(fontFile, FontSize);
    if (font == nullptr)
        throw SDLException(setupFailure("font could not be created, SDL error "));

    bool running = true;
    RALLO_TRACE_LINE();
    const auto game = newGame();

    std::uint64_t current = sdl.GetPerformanceCounter();
    float dt = 0;
    SDL_Event event;
    while (running) {
        const std::uint64_t previous = current;
        RALLO_TRACE_LINE();
        current = sdl.GetPerformanceCounter();
        const std::uint64_t frequency = sdl.GetPerformanceFrequency();
        RALLO_TRACE_LINE();
        dt = frameSeconds(previous, current, frequency);

        RALLO_TRACE_LINE();
        while (sdl.PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT) {
                // Whatever is still queued stays there: the match is over.
                running = false;
                break;
            }
            if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
                RALLO_TRACE_LINE();
                const SDL_Keysym key = keyboardEvent(event).keysym;
                game->inputs[index(toInput(key.scancode))] = event.type == SDL_KEYDOWN;
            }
        }

        RALLO_TRACE_LINE();
        update(*game, dt);
        RALLO_TRACE_LINE();
        draw(*game, renderer, font);
    }
    // Leaving the scope releases the game, then TTF_Quit, the renderer, the window and SDL.
}

} // namespace rallo

namespace {

// The module's top level: every failure that ends the run is reported here, after main
// has released what it made.
int parvolo() {
    RALLO_TRACE("parvolo");
    try {
        RALLO_TRACE_LINE();
        rallo::main();
    } catch (const rallo::Failure& failure) {
        rallo::reportUnhandled(failure);
        return 1;
    }
    return 0;
}

} // namespace

int main() {
    rallo::installFailureHandlers();
    rallo::bindLibraries();
    rallo::seedRandom();
    return parvolo();
}
