// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Fatal signals, raised from inside the SDL calls the game makes, and an ignored SIGPIPE.
#include "harness.hpp"
#include "support/pattern.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

namespace process {
namespace {

// A routine of the trace, told from others of its name by where it is defined: the start of
// the first line of its definition in the file.
struct Frame {
    std::string file;
    std::string routine;
    std::string definition;
};

const Frame parvolo{"src/parvolo.cpp", "parvolo", "int parvolo() {"};
const Frame mainRoutine{"src/parvolo.cpp", "main", "void main() {"};
const Frame drawFrame{"src/render.cpp", "draw",
                      "void draw(const Game& game, SDL_Renderer* renderer, TTF_Font* font) {"};
const Frame drawShape{"src/render.cpp", "draw",
                      "void draw(SDL_Renderer* renderer, const Paddle& paddle) {"};
const Frame drawScores{"src/render.cpp", "drawScores", "void drawScores("};
const Frame setupFailure{"src/parvolo.cpp", "setupFailure", "std::string setupFailure("};

// The trace line's line number lies inside the frame's definition: after its first line and
// before the brace that closes it, the first line after it that is "}" alone.
::testing::AssertionResult isInDefinition(const std::string& traceLine, const Frame& frame) {
    const auto record = parseTraceLine(traceLine);
    if (!record)
        return ::testing::AssertionFailure() << "no file(line) in \"" << traceLine << "\"";
    const auto line = static_cast<std::size_t>(record->line);
    const auto source =
        lines(support::readFile(std::filesystem::path(RALLO_SOURCE_DIR) / frame.file));
    const auto first = std::find_if(source.begin(), source.end(), [&](const std::string& text) {
        return text.starts_with(frame.definition);
    });
    if (first == source.end())
        return ::testing::AssertionFailure()
               << frame.file << " has no line starting \"" << frame.definition << "\"";
    const auto last = std::find(first, source.end(), "}");
    const auto begin = static_cast<std::size_t>(first - source.begin()) + 1;
    const auto end = static_cast<std::size_t>(last - source.begin()) + 1;
    if (line <= begin || line >= end)
        return ::testing::AssertionFailure()
               << "\"" << traceLine << "\" is not inside " << frame.definition << " (lines "
               << begin << " to " << end << " of " << frame.file << ")";
    return ::testing::AssertionSuccess();
}

struct SignalCase {
    const char* label;
    std::string script;
    int signal;
    std::string raisedIn;
    std::vector<Frame> trace; // empty: no routine is active
    std::string lastLine;
    bool memoryExhausted = false; // every allocation fails from the stand-in's cue on
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.label;
}

class FatalSignalTest : public GameTest, public ::testing::WithParamInterface<SignalCase> {
  protected:
    // Plays the row's script, with `preload` and the row's own preloaded malloc if it has one.
    Outcome playRow(const SignalCase& row, std::string preload = "") {
        Options options;
        if (row.memoryExhausted)
            preload += std::string(preload.empty() ? "" : ":") + FAKESDL_OOM;
        options.preload = preload;
        return play(row.script, options);
    }
};

TEST_P(FatalSignalTest, PrintsTheTraceAndDiesByTheSignal) {
    const auto& row = GetParam();
#ifdef RALLO_SANITIZE
    if (row.memoryExhausted)
        GTEST_SKIP() << "out of memory is simulated with a preloaded malloc, which ASan replaces";
#endif
    auto outcome = playRow(row);
    ASSERT_FALSE(outcome.timedOut);
    if (row.memoryExhausted) {
        ASSERT_NE(logText().find("-- malloc fails from here on"), std::string::npos) << logNote();
    }
    EXPECT_NE(logText().find("-- raise " + std::to_string(row.signal) + " in " + row.raisedIn),
              std::string::npos)
        << logNote();

    const std::string gameErr = gameStderr(outcome);
    auto err = lines(gameErr);
    ASSERT_EQ(err.size(), row.trace.size() + 2) << outcome.err;
    EXPECT_EQ(err.front(), row.trace.empty() ? "No stack traceback available"
                                             : "Traceback (most recent call last)");
    for (std::size_t i = 0; i < row.trace.size(); ++i) {
        EXPECT_TRUE(isTraceLine(err[i + 1], row.trace[i].file, row.trace[i].routine));
        EXPECT_TRUE(isInDefinition(err[i + 1], row.trace[i]));
    }
    if (!row.trace.empty()) {
        EXPECT_TRUE(linesHoldTheirCalls({err.begin() + 1, err.end() - 1}, slotOf(row.raisedIn)));
    }
    EXPECT_EQ(err.back(), row.lastLine);
    EXPECT_EQ(gameErr.back(), '\n');
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.signaled) << "exit status " << outcome.exitStatus;
    EXPECT_EQ(outcome.signal, row.signal);
}

// The handler writes the whole report with one write, so that it cannot be interleaved with
// other output or cut short between two writes.
TEST_P(FatalSignalTest, WritesTheWholeReportInOneWrite) {
#ifdef RALLO_SANITIZE
    GTEST_SKIP() << "the sanitizer's runtime must come first among the preloaded libraries";
#endif
    const auto& row = GetParam();
    auto outcome = playRow(row, FAKESDL_WRITES);
    ASSERT_FALSE(outcome.timedOut);
    ASSERT_TRUE(outcome.signaled) << outcome.err;
    std::vector<std::string> writes;
    for (const auto& call : calls())
        if (call.line.starts_with("-- write 2 "))
            writes.push_back(call.line.substr(11));
    EXPECT_EQ(writes, std::vector<std::string>{std::to_string(gameStderr(outcome).size())})
        << "bytes written to stderr, call by call, for:\n"
        << outcome.err;
}

const std::string sigint = "SIGINT: Interrupted by Ctrl-C.";

INSTANTIATE_TEST_SUITE_P(
    InsideCalls, FatalSignalTest,
    ::testing::Values(
        SignalCase{"SigintWhilePresenting",
                   "@1 raise SDL_RenderPresent SIGINT\n@3 quit\n",
                   SIGINT,
                   "SDL_RenderPresent",
                   {parvolo, mainRoutine, drawFrame},
                   sigint},
        SignalCase{"SigsegvWhileDrawingThePaddle",
                   "@2 raise SDL_RenderFillRect SIGSEGV\n@3 quit\n",
                   SIGSEGV,
                   "SDL_RenderFillRect",
                   {parvolo, mainRoutine, drawFrame, drawShape},
                   "SIGSEGV: Illegal storage access. (Attempt to read from nil?)"},
        SignalCase{"SigabrtWhileRenderingTheScore",
                   "@1 raise TTF_RenderText_Solid SIGABRT\n@3 quit\n",
                   SIGABRT,
                   "TTF_RenderText_Solid",
                   {parvolo, mainRoutine, drawFrame, drawScores},
                   "SIGABRT: Abnormal termination."},
        SignalCase{"SigfpeWhilePolling",
                   "@2 raise SDL_PollEvent SIGFPE\n@3 quit\n",
                   SIGFPE,
                   "SDL_PollEvent",
                   {parvolo, mainRoutine},
                   "SIGFPE: Arithmetic error."},
        SignalCase{"SigillInTeardown",
                   "@1 quit\n@1 raise SDL_DestroyWindow SIGILL\n",
                   SIGILL,
                   "SDL_DestroyWindow",
                   {parvolo, mainRoutine},
                   "SIGILL: Illegal operation."},
        SignalCase{"SigintInSetUp",
                   "@0 raise SDL_CreateRenderer SIGINT\n",
                   SIGINT,
                   "SDL_CreateRenderer",
                   {parvolo, mainRoutine},
                   sigint},
        SignalCase{"SigintReadingTheSetUpError",
                   "fail SDL_CreateWindow no window\n@0 raise SDL_GetError SIGINT\n",
                   SIGINT,
                   "SDL_GetError",
                   {parvolo, mainRoutine, setupFailure},
                   sigint},
        SignalCase{"SigintWithMemoryExhausted",
                   "oom TTF_RenderText_Solid\n@1 raise SDL_RenderPresent SIGINT\n@3 quit\n",
                   SIGINT,
                   "SDL_RenderPresent",
                   {parvolo, mainRoutine, drawFrame},
                   sigint,
                   true},
        SignalCase{"SigintWhileBinding", "onload SIGINT\n", SIGINT, "load", {}, sigint},
        SignalCase{"SigintAfterTheTopLevelReturned",
                   "onunload SIGINT\n@1 quit\n",
                   SIGINT,
                   "unload",
                   {},
                   sigint}),
    ByLabel{});

const Frame update{"src/game.cpp", "update", "void update(Game& game, float dt) {"};
const Frame updateBall{"src/game.cpp", "updateBall", "void updateBall(Game& game, float dt) {"};
const Frame speedup{"src/game.cpp", "speedup", "void speedup(float& v) {"};
const Frame rand{"src/random.cpp", "rand", "double rand(double max) {"};

using DeepSignalTest = GameTest;

// The stand-in raises signals only inside SDL's calls, four routines deep at most. The deepest
// the game goes is in its rules: rand under speedup when the ball bounces. A debugger stops the
// game as rand calls next and delivers SIGSEGV there, whose report is the longest.
TEST_F(DeepSignalTest, ReportsEveryRoutineOfTheDeepestCall) {
    if (emulation::emulated())
        GTEST_SKIP() << "gdb cannot stop a program that runs under qemu-user";
    // Through the shell, so that a machine without gdb (a package build) skips, not fails.
    Command probe;
    probe.argv = {"sh", "-c", "exec gdb --version"};
    if (!run(probe).ok())
        GTEST_SKIP() << "gdb is not installed";

    const auto err = dir_.path() / "stderr";
    Options options;
    options.wrapper = {"gdb", "-nx", "-q", "-batch",
                       // The handler's own re-raise goes straight to the game.
                       "-ex", "handle SIGSEGV nostop noprint pass", "-ex", "break rallo::speedup",
                       "-ex", "run 2>" + err.string(), "-ex", "delete", "-ex", "break rallo::next",
                       "-ex", "continue",
                       // Without a breakpoint to step over first, the signal is delivered at once.
                       "-ex", "delete", "-ex", "signal SIGSEGV", "--args"};
    // A long third turn takes the ball into a wall.
    auto outcome = play("counter 0 16 32 4000\nmaxturns 5\n", options);
    ASSERT_FALSE(outcome.timedOut);
    if (outcome.err.find("ptrace: Operation not permitted") != std::string::npos)
        GTEST_SKIP() << "this machine lets no debugger trace the game: " << outcome.err;
    ASSERT_NE(outcome.out.find("Program terminated with signal SIGSEGV"), std::string::npos)
        << outcome.out << outcome.err;

    const std::string report = support::readFile(err);
    const auto lines = process::lines(report);
    const std::vector<Frame> trace = {parvolo, mainRoutine, update, updateBall, speedup, rand};
    ASSERT_EQ(lines.size(), trace.size() + 2) << report;
    EXPECT_EQ(lines.front(), "Traceback (most recent call last)");
    for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_TRUE(isTraceLine(lines[i + 1], trace[i].file, trace[i].routine));
        EXPECT_TRUE(isInDefinition(lines[i + 1], trace[i]));
    }
    EXPECT_TRUE(linesHoldTheirCalls({lines.begin() + 1, lines.end() - 1}, "next"));
    EXPECT_EQ(lines.back(), "SIGSEGV: Illegal storage access. (Attempt to read from nil?)");
}

using DispositionTest = GameTest;

// Only these five are the game's: SIGTERM in particular must stay at its default, which SDL
// turns into a quit, the way a desktop ends a program.
TEST_F(DispositionTest, CatchesTheFiveFatalSignalsAndIgnoresOnlySigpipe) {
    auto outcome = play("dispositions\n@1 quit\n");
    EXPECT_TRUE(endedCleanly(outcome));
    std::map<int, std::string> handlers; // by signal: its handler, or "ignored"
    for (const auto& call : calls()) {
        const auto m =
            support::matchWhole(call.line, R"(^-- signal (\d+) (ignored|caught by (\S+))$)");
        if (m)
            handlers[std::stoi((*m)[1])] = m->took(3) ? (*m)[3] : "ignored";
    }
    ASSERT_TRUE(handlers.contains(SIGINT)) << logNote();
    const std::string game = handlers[SIGINT];
    std::set<int> caught;
    std::set<int> ignored;
    std::set<int> others;
    for (const auto& [signal, handler] : handlers)
        (handler == game ? caught : handler == "ignored" ? ignored : others).insert(signal);
    EXPECT_EQ(caught, (std::set<int>{SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL})) << logNote();
    EXPECT_EQ(ignored, std::set<int>{SIGPIPE}) << logNote();
#ifndef RALLO_SANITIZE
    // The sanitizer's runtime catches signals of its own, such as SIGBUS.
    EXPECT_EQ(others, std::set<int>{}) << logNote();
#endif
}

using SigpipeTest = GameTest;

TEST_F(SigpipeTest, AWriteToAClosedPipeDoesNotEndTheGame) {
    auto outcome = play("@2 sigpipe SDL_RenderClear\n@3 quit\n");
    EXPECT_TRUE(endedCleanly(outcome));
    EXPECT_NE(logText().find("-- write to a closed pipe: EPIPE"), std::string::npos) << logNote();
    EXPECT_EQ(frames().size(), 3u);
}

} // namespace
} // namespace process
