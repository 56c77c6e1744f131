// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The SDL2_ttf half of the stand-in: every TTF function of the game's list. State and log live in
// the SDL2 half, which this library links against.
#include "fake_control.hpp"

#include <SDL2/SDL_ttf.h>
#include <cstdio>

namespace {

char line[1100];

#ifdef FAKESDL_ANNOUNCE
// Runs after libSDL2.so, which this library needs, has opened the log.
struct Announcer {
    Announcer() { fakesdl_announce(line); }
} announcer;
#endif

template <auto Function> struct Behaviour : fakesdl::Default<Function> {};

template <> struct Behaviour<&TTF_Init> {
    static int call() {
        int result = fakesdl_fails("TTF_Init") ? -1 : 0;
        std::snprintf(line, sizeof line, "TTF_Init -> %d", result);
        fakesdl_log(line);
        fakesdl_enter("TTF_Init");
        fakesdl_leave("TTF_Init");
        return result;
    }
};

template <> struct Behaviour<&TTF_OpenFont> {
    static TTF_Font* call(const char* file, int ptsize) {
        auto* font =
            fakesdl_fails("TTF_OpenFont") ? nullptr : static_cast<TTF_Font*>(fakesdl_font());
        std::snprintf(line, sizeof line, "TTF_OpenFont \"%s\" %d -> %s", file ? file : "(NULL)",
                      ptsize, font ? "font" : "NULL");
        fakesdl_log(line);
        fakesdl_enter("TTF_OpenFont");
        fakesdl_leave("TTF_OpenFont");
        return font;
    }
};

template <> struct Behaviour<&TTF_RenderText_Solid> {
    static SDL_Surface* call(TTF_Font* font, const char* text, SDL_Color fg) {
        SDL_Surface* surface = fakesdl_null("TTF_RenderText_Solid")
                                   ? nullptr
                                   : static_cast<SDL_Surface*>(fakesdl_new_surface());
        char a[64], b[64];
        std::snprintf(line, sizeof line, "TTF_RenderText_Solid %s \"%s\" %u %u %u %u -> %s",
                      fakesdl_handle_name(font, a, sizeof a), text ? text : "(NULL)", fg.r, fg.g,
                      fg.b, fg.a, fakesdl_handle_name(surface, b, sizeof b));
        fakesdl_log(line);
        fakesdl_enter("TTF_RenderText_Solid");
        fakesdl_leave("TTF_RenderText_Solid");
#ifdef FAKESDL_UNRESOLVED
        // Bound lazily, this library would open and then end the game at its first score.
        fakesdl_provided_by_nothing();
#endif
        return surface;
    }
};

template <> struct Behaviour<&TTF_Quit> {
    static void call() {
        fakesdl_log("TTF_Quit");
        fakesdl_enter("TTF_Quit");
    }
};

} // namespace

RALLO_TTF_FUNCTIONS(RALLO_STAND_IN_TTF)
