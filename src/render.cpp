// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "render.hpp"

#include "scope.hpp"
#include "trace.hpp"

#include <charconv>
#include <climits>
#include <cstring>

namespace rallo {

namespace {

constexpr SDL_Color white{255, 255, 255, 255};

} // namespace

void draw(const Game& game, SDL_Renderer* renderer, TTF_Font* font) {
    RALLO_TRACE("draw");
    constexpr SDL_Color black{0, 0, 0, 255};
    RALLO_TRACED(sdl.SetRenderDrawColor)(renderer, black.r, black.g, black.b, black.a);
    RALLO_TRACED(sdl.RenderClear)(renderer);
    RALLO_TRACED(draw)(renderer, game.player);
    RALLO_TRACED(draw)(renderer, game.opponent);
    RALLO_TRACED(draw)(renderer, game.ball);
    RALLO_TRACED(drawScores)(renderer, font, game.playerScore, game.opponentScore);
    RALLO_TRACED(sdl.RenderPresent)(renderer);
}

// Each shape sets its own colour, so the order of the shapes does not matter.
void draw(SDL_Renderer* renderer, const Paddle& paddle) {
    RALLO_TRACE("draw");
    RALLO_TRACED(sdl.SetRenderDrawColor)(renderer, white.r, white.g, white.b, white.a);
    const int left = RALLO_TRACED(toPixel)(paddle.x);
    const int top = RALLO_TRACED(toPixel)(paddle.y);
    const SDL_Rect rect{left, top, PaddleWidth, PaddleHeight};
    RALLO_TRACED(sdl.RenderFillRect)(renderer, &rect);
}

void draw(SDL_Renderer* renderer, const Ball& ball) {
    RALLO_TRACE("draw");
    RALLO_TRACED(sdl.SetRenderDrawColor)(renderer, white.r, white.g, white.b, white.a);
    const float left = RALLO_TRACED(x)(ball);
    const float top = RALLO_TRACED(y)(ball);
    const int pixelLeft = RALLO_TRACED(toPixel)(left);
    const int pixelTop = RALLO_TRACED(toPixel)(top);
    const SDL_Rect rect{pixelLeft, pixelTop, BallSize, BallSize};
    RALLO_TRACED(sdl.RenderFillRect)(renderer, &rect);
}

void drawScores(SDL_Renderer* renderer, TTF_Font* font, std::uint64_t playerScore,
                std::uint64_t opponentScore) {
    RALLO_TRACE("drawScores");
    // Alpha 0 as the font library has always been handed it; solid text ignores it.
    const SDL_Color colour{255, 255, 255, 0};
    const ScoreText text = RALLO_TRACED(scoreText)(playerScore, opponentScore);
    SDL_Surface* surface = RALLO_TRACED(ttf.RenderText_Solid)(font, text.c_str(), colour);
    // Without a surface or a texture this frame has no score; nothing else changes.
    if (surface == nullptr)
        return;
    SDL_Texture* texture = RALLO_TRACED(sdl.CreateTextureFromSurface)(renderer, surface);
    RALLO_TRACED(sdl.FreeSurface)(surface);
    if (texture == nullptr)
        return;
    const ScopeGuard destroyTexture{[&] { RALLO_TRACED(sdl.DestroyTexture)(texture); }};
    const SDL_Rect box{ScoreBox.x, ScoreBox.y, ScoreBox.w, ScoreBox.h};
    RALLO_TRACED(sdl.RenderCopy)(renderer, texture, nullptr, &box);
}

ScoreText scoreText(std::uint64_t playerScore, std::uint64_t opponentScore) noexcept {
    RALLO_TRACE("scoreText");
    ScoreText text{};
    char* const begin = text.chars.data();
    char* const end = begin + text.chars.size() - 1; // room for the terminating NUL
    char* cursor = std::to_chars(begin, end, playerScore).ptr;
    std::memcpy(cursor, " : ", 3);
    cursor = std::to_chars(cursor + 3, end, opponentScore).ptr;
    *cursor = '\0';
    text.length = static_cast<std::size_t>(cursor - begin);
    return text;
}

int toPixel(float position) noexcept {
    RALLO_TRACE("toPixel");
    // -2^31 and 2^31 are exact floats; every float strictly between them truncates into
    // the int range.
    constexpr float lowest = -2147483648.0f;
    constexpr float beyond = 2147483648.0f;
    if (position != position)
        return 0;
    if (position < lowest)
        return INT_MIN;
    if (position >= beyond)
        return INT_MAX;
    return static_cast<int>(position);
}

} // namespace rallo
