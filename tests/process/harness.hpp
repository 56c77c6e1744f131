// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Runs the real game as a child process against the stand-in SDL and reads back what it did.
#pragma once

#include "support/emulator.hpp"
#include "support/process.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace process {

// Children are run by the shared support: default signal dispositions, no core dumps, stdin
// from /dev/null, stdout and stderr apart, killed by their PID after the timeout.
using support::Command;
using support::Outcome;
using support::run;
using support::TempDir;

// One line of the stand-in's log: "NAME ARG... [-> RESULT]"; quoted arguments keep their
// quotes. Notes of the stand-in itself start with "--" and have the name "--".
struct Call {
    std::string line;
    std::string name;
    std::vector<std::string> args;
    std::string result;
};

std::vector<Call> parseLog(const std::string& text);

// The calls of each frame: everything up to and including one SDL_RenderPresent.
std::vector<std::vector<Call>> framesOf(const std::vector<Call>& calls);

std::vector<std::string> lines(const std::string& text);

// Checks one line of a call trace: "FILE(LINE)", blanks up to column 25 (at least one), the
// routine name.
::testing::AssertionResult isTraceLine(const std::string& line, const std::string& file,
                                       const std::string& routine);

// A trace line's parts, "FILE(LINE) ROUTINE"; none when the line has another shape.
struct TraceRecord {
    std::string file;
    int line;
    std::string routine;
};
std::optional<TraceRecord> parseTraceLine(const std::string& line);

// The source line a trace line names: "FILE(LINE)" read from the sources the game was built
// from. Empty when there is no such line.
std::string sourceLineOf(const std::string& traceLine);

// Checks the line numbers of a trace against the sources: the line each record names holds the
// call its routine was making, that is the next record's routine, and for the innermost record
// `innermostCall` (a routine, or a slot such as "sdl.RenderPresent").
::testing::AssertionResult linesHoldTheirCalls(const std::vector<std::string>& traceLines,
                                               const std::string& innermostCall);

// The slot through which the game calls an SDL or SDL_ttf function: "sdl.RenderPresent" for
// "SDL_RenderPresent".
std::string slotOf(const std::string& function);

// A working directory with the font file in place, a script for the stand-in and its log.
class GameTest : public ::testing::Test {
  protected:
    struct Options {
        std::string libraryPath = FAKESDL_LIB_DIR;
        std::string preload;
        std::vector<std::string> wrapper;   // runs before the game's command, which it must exec
        std::vector<std::string> extraArgs; // after the game's path
        std::vector<support::WaitingCall> forbidden; // calls that kill the game (seccomp)
        support::Environment environment;            // on top of the stand-in's own
    };

    GameTest();

    Outcome play(const std::string& script) { return play(script, Options{}); }
    Outcome play(const std::string& script, const Options& options);

    std::string logText() const;
    // For the message of a failed check: the whole log with RALLO_FULL_LOG=1 in the
    // environment, else one line with its length and how to see it.
    std::string logNote() const;
    std::vector<Call> calls() const { return parseLog(logText()); }
    std::vector<std::vector<Call>> frames() const { return framesOf(calls()); }

    TempDir dir_{"rallo-process"};
    std::filesystem::path workDir_;
};

// Names the cases of a table by their `label`.
struct ByLabel {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& c) const {
        return c.param.label;
    }
};

// The game's stderr as the game wrote it. An emulated game that dies by a signal takes the
// emulator with it, and qemu adds one line of its own naming the signal: only that line, and
// only when emulated, is set aside.
std::string gameStderr(const Outcome& outcome);

// Two lists of log lines, the calls a run made and those it should have made. On a difference,
// the message shows both counts and the first line that differs, with a few lines of context
// on either side, rather than both lists; RALLO_FULL_LOG=1 adds both lists whole.
::testing::AssertionResult sameCalls(const std::vector<std::string>& actual,
                                     const std::vector<std::string>& expected);

// True when RALLO_FULL_LOG=1: failed checks then print whole logs.
bool fullLogWanted();

// A clean, successful end: status 0, nothing on either stream.
::testing::AssertionResult endedCleanly(const Outcome& outcome);

} // namespace process
