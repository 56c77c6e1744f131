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
//                   logged by name: window, renderer, font, surfaceN, textureN, NULL.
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
