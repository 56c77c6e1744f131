// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// libSDL2_ttf.so that does nothing: one font handle and one surface, handed out every time.
#include <SDL_ttf.h>

namespace {

char fontObject;
SDL_Surface surface{};

} // namespace

extern "C" {

int TTF_Init(void) {
    return 0;
}
TTF_Font* TTF_OpenFont(const char*, int) {
    return reinterpret_cast<TTF_Font*>(&fontObject);
}
SDL_Surface* TTF_RenderText_Solid(TTF_Font*, const char*, SDL_Color) {
    return &surface;
}
void TTF_Quit(void) {}

} // extern "C"
