// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Draws one frame of the court from the game state, which it only reads.
#pragma once

#include "game.hpp"
#include "sdl.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace rallo {

// Clears to black, draws both paddles, the ball and the score, and presents the frame.
void draw(const Game& game, SDL_Renderer* renderer, TTF_Font* font);
void draw(SDL_Renderer* renderer, const Paddle& paddle);
void draw(SDL_Renderer* renderer, const Ball& ball);

// The score, "<player> : <opponent>", rendered anew and stretched into the box at the top.
void drawScores(SDL_Renderer* renderer, TTF_Font* font, std::uint64_t playerScore,
                std::uint64_t opponentScore);

// The score text in a buffer of its own: two 20-digit scores and " : " at the most.
struct ScoreText {
    std::array<char, 44> chars;
    std::size_t length;
    const char* c_str() const noexcept { return chars.data(); }
};
ScoreText scoreText(std::uint64_t playerScore, std::uint64_t opponentScore) noexcept;

// A position as a pixel: truncated toward zero; NaN becomes 0 and values beyond the
// 32-bit range become its nearest end, so no conversion is ever undefined.
int toPixel(float position) noexcept;

} // namespace rallo
