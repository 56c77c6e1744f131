// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// A stand-in for SDL2 and SDL2_ttf that the process tests put in front of the real libraries.
//
// libSDL2.so holds all state; libSDL2_ttf.so links against it and reaches that state through
// the fakesdl_* functions below. Both read these environment variables, FAKESDL_DISPLAY in
// SDL_Init and the others when they are loaded:
//
//   FAKESDL_LOG     a file to which every call is appended as one line: the function name, its
//                   arguments, and "-> result" for calls that return something. Handles are
//                   logged by name: window, renderer, font, surfaceN, textureN, NULL. A
//                   function of the game's list that has no behaviour here yet is logged as
//                   "NAME ARG... -> 0 (no behaviour in fakesdl)" and returns zero or NULL.
//   FAKESDL_DISPLAY a file that SDL_Init opens and SDL_Quit closes, as the real SDL does its
//                   display connection: whatever the game writes into that descriptor lands there.
//   FAKESDL_SCRIPT  a file that steers the calls, one directive a line ('#' starts a comment):
//
//     counter V0 V1 ...        successive readings of SDL_GetPerformanceCounter (default 0 step 16)
//     step S                   added to the last reading once the list is used up (default 16)
//     frequency F1 F2 ...      SDL_GetPerformanceFrequency in turns 1, 2, ...; the last one
//                              repeats (default 1024)
//     maxturns N               SDL_QUIT is delivered from turn N on (default 3000), so that no
//                              run can loop for ever
//     fail FUNC [TEXT]         the set-up call FUNC fails and SDL_GetError returns TEXT (the rest
//                              of the line, possibly empty)
//     failnull FUNC            likewise, and SDL_GetError returns NULL
//     oom FUNC                 right after FUNC returns, malloc starts failing (needs the
//                              libfakesdl_oom.so preload)
//     onload SIG / onunload SIG  raise SIG while libSDL2.so is being loaded / unloaded
//     dispositions             SDL_Init first logs each signal that is not left at its default:
//                              "-- signal N ignored" or "-- signal N caught by ADDRESS"
//     videodriver              SDL_Init first logs the driver list SDL would read:
//                              "-- SDL_VIDEODRIVER VALUE" or "-- SDL_VIDEODRIVER unset"
//     [@N] null FUNC           TTF_RenderText_Solid or SDL_CreateTextureFromSurface returns NULL
//                              (in turn N only, or always)
//     @N raise FUNC SIG        FUNC raises SIG (SIGINT, SIGSEGV, ...) in turn N
//     @N sigpipe FUNC          FUNC writes to a pipe whose read end is closed, in turn N
//     @N quit                  queue SDL_QUIT for turn N
//     @N keydown SCANCODE      queue SDL_KEYDOWN for turn N
//     @N keyup SCANCODE        queue SDL_KEYUP for turn N
//     @N keyrepeat SCANCODE    queue SDL_KEYDOWN with its repeat field set for turn N
//     @N event TYPE [DETAIL]   queue an event of any other type (decimal or 0x hex); DETAIL
//                              goes where a window event keeps its kind (SDL_WINDOWEVENT_*)
//
// Turns: every reading of the performance counter starts one; the set-up reading is turn 0 and
// the frame loop's readings are turns 1, 2, ... Events queued for a turn are delivered in turn
// order, and an event not polled in its turn stays queued.
//
// Built with FAKESDL_ANNOUNCE, a library logs "-- loaded as FILE" when it is loaded, FILE being
// the name it was opened by, so a test with it under several names sees which one the game
// chose. Built with FAKESDL_UNRESOLVED, a library calls a function that nothing provides: a
// loader that binds every symbol at once refuses to open it.
#pragma once

#include "stand_in.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

extern "C" {

// Appends one line (no line feed needed) to the log.
__attribute__((visibility("default"))) void fakesdl_log(const char* line);
// Runs the scripted actions of FUNC for the current turn: signals and the closed-pipe write.
__attribute__((visibility("default"))) void fakesdl_enter(const char* func);
// True when FUNC is scripted to fail; then SDL_GetError returns the scripted text.
__attribute__((visibility("default"))) bool fakesdl_fails(const char* func);
// True when FUNC is scripted to return NULL in the current turn.
__attribute__((visibility("default"))) bool fakesdl_null(const char* func);
// Arms the out-of-memory trigger if FUNC is scripted for it.
__attribute__((visibility("default"))) void fakesdl_leave(const char* func);
// The handle name of a surface for the log; makes one with fakesdl_new_surface.
__attribute__((visibility("default"))) const char* fakesdl_handle_name(const void* handle,
                                                                       char* buffer, int size);
__attribute__((visibility("default"))) void* fakesdl_new_surface();
// The one font handle.
__attribute__((visibility("default"))) void* fakesdl_font();
// Logs "-- loaded as FILE" for the library that holds `address`.
__attribute__((visibility("default"))) void fakesdl_announce(const void* address);

#ifdef FAKESDL_UNRESOLVED
// Defined nowhere.
__attribute__((visibility("default"))) void fakesdl_provided_by_nothing();
#endif
}

namespace fakesdl {

// One argument of a call, as the log shows it: text quoted, handles by name, numbers.
inline void describe(char* line, std::size_t size, const char* text) {
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, size - used, " \"%s\"", text ? text : "(NULL)");
}
template <typename Value> void describe(char* line, std::size_t size, Value value) {
    const std::size_t used = std::strlen(line);
    if constexpr (std::is_pointer_v<Value>) {
        char name[64];
        std::snprintf(line + used, size - used, " %s",
                      fakesdl_handle_name(value, name, sizeof name));
    } else if constexpr (std::is_integral_v<Value> || std::is_enum_v<Value>) {
        std::snprintf(line + used, size - used, " %lld", static_cast<long long>(value));
    } else {
        std::snprintf(line + used, size - used, " ?");
    }
}

// A function of the game's list that the stand-in has no behaviour for: logged with its
// arguments and "(no behaviour in fakesdl)", so that a test of exact calls names it; the
// scripted actions run, and it returns zero or NULL. It allocates nothing, like every call.
template <auto Function> struct Default {
    template <typename... Arguments> static standin::Result<Function> call(Arguments... arguments) {
        char line[1100];
        std::snprintf(line, sizeof line, "%s", standin::nameOf<Function>);
        (describe(line, sizeof line, arguments), ...);
        const std::size_t used = std::strlen(line);
        if constexpr (std::is_void_v<standin::Result<Function>>)
            std::snprintf(line + used, sizeof line - used, " (no behaviour in fakesdl)");
        else
            std::snprintf(line + used, sizeof line - used, " -> %s (no behaviour in fakesdl)",
                          std::is_pointer_v<standin::Result<Function>> ? "NULL" : "0");
        fakesdl_log(line);
        fakesdl_enter(standin::nameOf<Function>);
        fakesdl_leave(standin::nameOf<Function>);
        return standin::neutral<Function>();
    }
};

} // namespace fakesdl
