// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Runs the real game as a child process against the stand-in SDL and reads back what it did.
#pragma once

#include "../emulator.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace process {

struct Outcome {
    std::string out;
    std::string err;
    bool exited = false;
    int exitStatus = -1;
    bool signaled = false;
    int signal = 0;
    bool timedOut = false;
};

struct Command {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env; // set on top of the test's own
    std::filesystem::path cwd;
    std::chrono::milliseconds timeout{10000};
};

// Starts the command with default signal dispositions, no core dumps and stdin from
// /dev/null, collects stdout and stderr apart, and kills it by its PID if it outlives the
// timeout. The child never outlives this call.
Outcome run(const Command& command);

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

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A working directory with the font file in place, a script for the stand-in and its log.
class GameTest : public ::testing::Test {
  protected:
    struct Options {
        std::string libraryPath = FAKESDL_LIB_DIR;
        std::string preload;
        std::vector<std::string> wrapper;   // runs before the game's command, which it must exec
        std::vector<std::string> extraArgs; // after the game's path
    };

    GameTest();

    Outcome play(const std::string& script) { return play(script, Options{}); }
    Outcome play(const std::string& script, const Options& options);

    std::string logText() const;
    std::vector<Call> calls() const { return parseLog(logText()); }
    std::vector<std::vector<Call>> frames() const { return framesOf(calls()); }

    TempDir dir_;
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

// A clean, successful end: status 0, nothing on either stream.
::testing::AssertionResult endedCleanly(const Outcome& outcome);

} // namespace process
