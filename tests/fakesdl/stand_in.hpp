// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The function table of every stand-in SDL: the game's own lists in sdl.hpp. A stand-in
// library expands them with RALLO_STAND_IN_SDL and RALLO_STAND_IN_TTF, which define each
// exported SDL_NAME and TTF_NAME with the list's signature and hand its arguments to
// `Behaviour<&SDL_NAME>::call`. The library declares the template `Behaviour` before the
// expansion: its primary template is what the library does with a function it has nothing
// particular for (log it, return a neutral value, forward it), and a specialisation for each
// function it does something with. A function added to the lists is thereby in every stand-in
// at once, with that library's default.
#pragma once

#include "sdl.hpp"

#include <type_traits>

namespace standin {

template <typename Function> struct Signature;
template <typename Result, typename... Parameters> struct Signature<Result (*)(Parameters...)> {
    using result = Result;
};

// What SDL_NAME returns, for a Function of &SDL_NAME.
template <auto Function> using Result = typename Signature<decltype(Function)>::result;

// Zero, NULL or nothing: what a call that does nothing returns.
template <auto Function> Result<Function> neutral() {
    return Result<Function>();
}

// "SDL_NAME" for &SDL_NAME, "TTF_NAME" for &TTF_NAME.
template <auto Function> inline constexpr const char* nameOf = nullptr;
#define RALLO_STAND_IN_NAME_SDL(name, ...)                                                         \
    template <> inline constexpr const char* nameOf<&SDL_##name> = "SDL_" #name;
#define RALLO_STAND_IN_NAME_TTF(name, ...)                                                         \
    template <> inline constexpr const char* nameOf<&TTF_##name> = "TTF_" #name;
RALLO_SDL_FUNCTIONS(RALLO_STAND_IN_NAME_SDL)
RALLO_TTF_FUNCTIONS(RALLO_STAND_IN_NAME_TTF)
#undef RALLO_STAND_IN_NAME_SDL
#undef RALLO_STAND_IN_NAME_TTF

// A function pointer of the slot type Function that returns a neutral value: for the
// in-process tests, which fill every slot of the game's tables before setting their own.
template <typename Function> struct Neutral;
template <typename Result, typename... Parameters> struct Neutral<Result (*)(Parameters...)> {
    static Result call(Parameters...) { return Result(); }
};

// Points every slot of the game's tables at its Neutral function, so that a function the game
// starts to call is a call like the others rather than a jump to NULL.
inline void neutralSlots() {
#define RALLO_NEUTRAL_SDL(name, ...) rallo::sdl.name = &Neutral<decltype(rallo::sdl.name)>::call;
#define RALLO_NEUTRAL_TTF(name, ...) rallo::ttf.name = &Neutral<decltype(rallo::ttf.name)>::call;
    RALLO_SDL_FUNCTIONS(RALLO_NEUTRAL_SDL)
    RALLO_TTF_FUNCTIONS(RALLO_NEUTRAL_TTF)
#undef RALLO_NEUTRAL_SDL
#undef RALLO_NEUTRAL_TTF
}

// Likewise, a slot that also hands "SDL_NAME" to Note: for in-process tests whose record of
// the calls should show one they did not expect rather than miss it.
template <auto Function, void (*Note)(const char*), typename = decltype(Function)> struct Noted;
template <auto Function, void (*Note)(const char*), typename Result, typename... Parameters>
struct Noted<Function, Note, Result (*)(Parameters...)> {
    static Result call(Parameters...) {
        Note(nameOf<Function>);
        return Result();
    }
};

} // namespace standin

// Exported, with the list's signature, and done by the library's Behaviour.
#define RALLO_STAND_IN_SDL(name, result, parameters, arguments)                                    \
    extern "C" __attribute__((visibility("default"))) result SDL_##name parameters {               \
        return Behaviour<&SDL_##name>::call arguments;                                             \
    }
#define RALLO_STAND_IN_TTF(name, result, parameters, arguments)                                    \
    extern "C" __attribute__((visibility("default"))) result TTF_##name parameters {               \
        return Behaviour<&TTF_##name>::call arguments;                                             \
    }
