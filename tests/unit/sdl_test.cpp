// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// What sdl.cpp makes of SDL's events, apart from binding the libraries (the process tests').
#include "sdl.hpp"
#include "trace.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace rallo {
namespace {

// SDL is given the drivers of the displays the session names and no other, so that a dead
// DISPLAY never opens the window on libwayland's default socket; SDL 3 keeps its own choice
// between two named displays, and has no off-screen driver to fall back on with none.
TEST(WindowDriversTest, NamesOnlyTheDriversOfTheNamedDisplays) {
    struct Case {
        bool x11;
        bool wayland;
        bool sdl3;
        const char* drivers; // nullptr: SDL's own choice
    };
    const Case cases[] = {{true, false, false, "x11"},        {false, true, false, "wayland"},
                          {true, true, false, "x11,wayland"}, {false, false, false, "x11,wayland"},
                          {true, false, true, "x11"},         {false, true, true, "wayland"},
                          {true, true, true, nullptr},        {false, false, true, nullptr}};
    for (const auto& c : cases) {
        const char* got = windowDrivers({.x11 = c.x11, .wayland = c.wayland}, c.sdl3);
        EXPECT_STREQ(got, c.drivers)
            << "X11 named " << c.x11 << ", Wayland named " << c.wayland << ", SDL 3 " << c.sdl3;
    }
}

// Checks how raw SDL input is turned into what the game uses. `toInput` maps a scancode to a
// paddle direction and gives `Input::None` for anything but the two arrows. `keyboardEvent` hands
// out the key part of an SDL event and raises an `AssertionDefect` when the event is of another
// type. The events for it come from `eventOf`, and the trace is checked both in the defect and
// after unwinding.
TEST(InputTest, OnlyTheUpAndDownArrowsMoveThePaddle) {
    struct Case {
        std::int32_t scancode;
        Input input;
    };
    // The keys a player might try instead, and values no keyboard sends whose low byte or
    // bits are an arrow's.
    const Case cases[] = {{SDL_SCANCODE_UP, Input::Up},
                          {SDL_SCANCODE_DOWN, Input::Down},
                          {SDL_SCANCODE_LEFT, Input::None},
                          {SDL_SCANCODE_RIGHT, Input::None},
                          {SDL_SCANCODE_W, Input::None},
                          {SDL_SCANCODE_S, Input::None},
                          {SDL_SCANCODE_K, Input::None},
                          {SDL_SCANCODE_J, Input::None},
                          {SDL_SCANCODE_KP_8, Input::None},
                          {SDL_SCANCODE_KP_2, Input::None},
                          {SDL_SCANCODE_PAGEUP, Input::None},
                          {SDL_SCANCODE_PAGEDOWN, Input::None},
                          {SDL_SCANCODE_UNKNOWN, Input::None},
                          {SDL_NUM_SCANCODES, Input::None},
                          {SDL_SCANCODE_UP + 256, Input::None},
                          {SDL_SCANCODE_DOWN + 65536, Input::None},
                          {-SDL_SCANCODE_UP, Input::None},
                          {-1, Input::None},
                          {std::numeric_limits<std::int32_t>::max(), Input::None},
                          {std::numeric_limits<std::int32_t>::min(), Input::None}};
    for (const auto& c : cases)
        EXPECT_EQ(toInput(c.scancode), c.input) << "scancode " << c.scancode;
}

// Fills in an arrow's scancode whatever the type, so an event that is not a key event differs from
// a valid one by its type alone.
SDL_Event eventOf(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = SDL_SCANCODE_DOWN;
    return event;
}

TEST(KeyboardEventTest, GivesTheKeyOfAKeyEvent) {
    for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        const SDL_Event event = eventOf(type);
        // Comparing addresses shows that the result refers into the event itself and is no copy,
        // so it is valid just as long as the event is.
        EXPECT_EQ(&keyboardEvent(event), &event.key) << "event type " << type;
        EXPECT_EQ(keyboardEvent(event).keysym.scancode, SDL_SCANCODE_DOWN);
    }
}

TEST(KeyboardEventTest, AnyOtherEventIsADefectTracedToItsCheck) {
    // SDL numbers text input and keymap changes in the same block as the key events, so a check on
    // the block instead of the two exact types would let them through.
    for (const Uint32 type : {SDL_MOUSEMOTION, SDL_QUIT, SDL_TEXTINPUT, SDL_KEYMAPCHANGED}) {
        const SDL_Event event = eventOf(type);
        try {
            keyboardEvent(event);
            ADD_FAILURE() << "no failure for event type " << type;
        } catch (const AssertionDefect& defect) {
            EXPECT_EQ(defect.kind(), "AssertionDefect");
            // The line number between the parentheses is left open, so moving the check within its
            // file does not break the test. Rewording the condition does, since its text is part
            // of the message.
            EXPECT_TRUE(defect.message().starts_with("src/sdl.cpp(")) << defect.message();
            EXPECT_TRUE(defect.message().ends_with(
                ") `event.type == SDL_KEYDOWN || event.type == SDL_KEYUP`"))
                << defect.message();
            // The test adds no trace record of its own, which leaves the one of `keyboardEvent`.
            ASSERT_EQ(defect.trace().size(), 1u);
            EXPECT_EQ(defect.trace()[0].routine, "keyboardEvent");
            EXPECT_EQ(defect.trace()[0].file, "src/sdl.cpp");
        }
        // Unwinding must have removed the record by now. One left behind would also appear in the
        // trace of the next pass.
        EXPECT_EQ(innermostFrame(), nullptr);
    }
}

} // namespace
} // namespace rallo
