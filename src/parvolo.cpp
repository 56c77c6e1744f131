// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Rallo: start-up, set-up, the frame loop and teardown.
#include "game.hpp"
#include "random.hpp"
#include "render.hpp"
#include "scope.hpp"
#include "sdl.hpp"
#include "trace.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>

namespace rallo {

namespace {

constexpr Uint32 initFlags = SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS;
constexpr int centred = SDL_WINDOWPOS_CENTERED;
constexpr Uint32 windowFlags = SDL_WINDOW_SHOWN;
constexpr Uint32 rendererFlags =
    SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE;
constexpr const char* fontFile = "./assets/UbuntuMono-R.ttf";

static_assert(initFlags == 0x4021 && rendererFlags == 14 && sizeof(SDL_Event) == 56);

// The prefix names the step; SDL's own text, read at once, follows it.
std::string setupFailure(const char* prefix) {
    RALLO_TRACE("setupFailure");
    const char* error = RALLO_TRACED(sdl.GetError)();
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
    if (RALLO_TRACED(sdl.Init)(initFlags) != 0)
        throw SDLException(RALLO_TRACED(setupFailure)("SDL2 initialization failed, SDL error "));
    const ScopeGuard quitSdl{[&] { RALLO_TRACED(sdl.Quit)(); }};

    SDL_Window* window = RALLO_TRACED(sdl.CreateWindow)("Rallo", centred, centred, WindowWidth,
                                                        WindowHeight, windowFlags);
    if (window == nullptr)
        throw SDLException(RALLO_TRACED(setupFailure)("window could not be created, SDL error "));
    const ScopeGuard destroyWindow{[&] { RALLO_TRACED(sdl.DestroyWindow)(window); }};

    SDL_Renderer* renderer = RALLO_TRACED(sdl.CreateRenderer)(window, -1, rendererFlags);
    if (renderer == nullptr)
        throw SDLException(RALLO_TRACED(setupFailure)("renderer could not be created, SDL error "));
    const ScopeGuard destroyRenderer{[&] { RALLO_TRACED(sdl.DestroyRenderer)(renderer); }};

    if (RALLO_TRACED(ttf.Init)() != 0)
        throw SDLException(RALLO_TRACED(setupFailure)("SDL_TTF initialization failed, SDL error "));
    const ScopeGuard quitTtf{[&] { RALLO_TRACED(ttf.Quit)(); }};

    TTF_Font* font = RALLO_TRACED(ttf.OpenFont)(fontFile, FontSize);
    if (font == nullptr)
        throw SDLException(RALLO_TRACED(setupFailure)("font could not be created, SDL error "));

    bool running = true;
    const auto game = RALLO_TRACED(newGame)();

    std::uint64_t current = RALLO_TRACED(sdl.GetPerformanceCounter)();
    float dt = 0;
    SDL_Event event;
    while (running) {
        const std::uint64_t previous = current;
        current = RALLO_TRACED(sdl.GetPerformanceCounter)();
        const std::uint64_t frequency = RALLO_TRACED(sdl.GetPerformanceFrequency)();
        dt = RALLO_TRACED(frameSeconds)(previous, current, frequency);

        while (RALLO_TRACED(sdl.PollEvent)(&event) != 0) {
            if (event.type == SDL_QUIT) {
                // Whatever is still queued stays there: the match is over.
                running = false;
                break;
            }
            if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
                const SDL_Keysym key = RALLO_TRACED(keyboardEvent)(event).keysym;
                const Input input = RALLO_TRACED(toInput)(key.scancode);
                game->inputs[index(input)] = event.type == SDL_KEYDOWN;
            }
        }

        RALLO_TRACED(update)(*game, dt);
        RALLO_TRACED(draw)(*game, renderer, font);
    }
    // Leaving the scope releases the game, then TTF_Quit, the renderer, the window and SDL.
}

} // namespace rallo

namespace {

// A closed standard descriptor would be the number of whatever opens next (the X connection,
// the font), and a report on stderr would be written into it: each closed one gets /dev/null.
// In ascending order, so that each open lands on the number just found closed.
void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            static_cast<void>(open("/dev/null", O_RDWR));
}

// The module's top level: every failure that ends the run is reported here, after main
// has released what it made.
int parvolo() {
    RALLO_TRACE("parvolo");
    try {
        RALLO_TRACED(rallo::main)();
    } catch (const rallo::Failure& failure) {
        rallo::reportUnhandled(failure);
        return 1;
    }
    return 0;
}

} // namespace

int main() {
    openClosedStandardDescriptors();
    rallo::installFailureHandlers();
    rallo::bindLibraries();
    rallo::nameWindowDrivers();
    rallo::seedRandom();
    return parvolo();
}
