// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "trace.hpp"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rallo {
namespace {

TEST(TraceLineTest, RoutineNameStartsInColumn26OrOneBlankAfterALongLocation) {
    struct Case {
        TraceEntry entry;
        const char* line;
    };
    const Case cases[] = {
        {{"main", "src/parvolo.cpp", 57}, "src/parvolo.cpp(57)      main\n"},
        {{"parvolo", "src/parvolo.cpp", 0}, "src/parvolo.cpp          parvolo\n"},
        // 24 characters of location: one blank still brings the name to column 26.
        {{"draw", "src/abcdefghijkl.cpp", 12}, "src/abcdefghijkl.cpp(12) draw\n"},
        {{"draw", "src/abcdefghijklm.cpp", 12}, "src/abcdefghijklm.cpp(12) draw\n"},
        {{"updateBall", "src/a/very/long/path/game.cpp", 123456},
         "src/a/very/long/path/game.cpp(123456) updateBall\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(traceLine(c.entry), c.line);
}

void inner() {
    RALLO_TRACE("inner");
    throw SDLException("renderer could not be created, SDL error ");
}

void outer() {
    RALLO_TRACE("outer");
    RALLO_TRACED(inner)();
}

TEST(FailureTest, CarriesTheTraceAsItStoodAtTheRaise) {
    try {
        outer();
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        ASSERT_EQ(failure.trace().size(), 2u);
        EXPECT_EQ(failure.trace()[0].routine, "outer");
        EXPECT_EQ(failure.trace()[1].routine, "inner");
        EXPECT_EQ(failure.trace()[1].file, "tests/unit/trace_test.cpp");
        const std::string report = unhandledReport(failure);
        const std::string last = "Error: unhandled exception: renderer could not be created, SDL "
                                 "error  [SDLException]\n";
        EXPECT_EQ(report, traceLine(failure.trace()[0]) + traceLine(failure.trace()[1]) + last);
    }
    EXPECT_EQ(innermostFrame(), nullptr); // unwinding removed both records
}

std::string signalReport(int signal, std::size_t capacity = 2000) {
    std::string buffer(capacity, '\0');
    buffer.resize(composeSignalReport(signal, buffer.data(), buffer.size()));
    return buffer;
}

TEST(SignalReportTest, NamesEachSignal) {
    struct Case {
        int signal;
        const char* line;
    };
    const Case cases[] = {
        {SIGINT, "SIGINT: Interrupted by Ctrl-C.\n"},
        {SIGSEGV, "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n"},
        {SIGABRT, "SIGABRT: Abnormal termination.\n"},
        {SIGFPE, "SIGFPE: Arithmetic error.\n"},
        {SIGILL, "SIGILL: Illegal operation.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signalReport(c.signal), std::string("No stack traceback available\n") + c.line);
}

TEST(SignalReportTest, ListsActiveRoutinesOutermostFirst) {
    RALLO_TRACE("parvolo");
    const TraceEntry outerEntry{"parvolo", "tests/unit/trace_test.cpp", traceFrame_.line()};
    {
        const TraceFrame inner("main", "src/parvolo.cpp", 40);
        const TraceEntry innerEntry{"main", "src/parvolo.cpp", 40};
        EXPECT_EQ(signalReport(SIGINT), "Traceback (most recent call last)\n" +
                                            traceLine(outerEntry) + traceLine(innerEntry) +
                                            "SIGINT: Interrupted by Ctrl-C.\n");
    }
}

// A buffer too small for the whole trace keeps whole lines and the signal's own line.
TEST(SignalReportTest, KeepsTheSignalLineWhenTheTraceDoesNotFit) {
    RALLO_TRACE("parvolo");
    const TraceFrame inner("main", "src/parvolo.cpp", 12);
    const std::string full = signalReport(SIGFPE);
    const std::string header = "Traceback (most recent call last)\n";
    const std::string last = "SIGFPE: Arithmetic error.\n";
    const std::size_t oneLine = full.find('\n', header.size()) + 1;
    EXPECT_EQ(signalReport(SIGFPE, oneLine + last.size()), full.substr(0, oneLine) + last);
    EXPECT_EQ(signalReport(SIGFPE, 10 + last.size()), last);
    EXPECT_EQ(signalReport(SIGFPE, last.size() - 1), "");
}

// Adds one record per name, outermost first, on lines 1, 2, ..., and raises `signal` under the
// innermost.
void raiseUnder(const std::vector<std::string>& names, std::size_t depth, int signal) {
    if (depth == names.size()) {
        std::raise(signal);
        return;
    }
    const TraceFrame frame(names[depth].c_str(), "src/deep.cpp", static_cast<int>(depth + 1));
    raiseUnder(names, depth + 1, signal);
}

// Text that a POSIX regular expression matches literally.
std::string literally(const std::string& text) {
    std::string pattern;
    for (const char c : text) {
        if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The handler's buffer holds a report of up to 2000 characters, as deep as a trace goes: none of
// its lines is lost, and the process still ends by the signal.
TEST(SignalHandlerDeathTest, WritesAReportOf2000CharactersWhole) {
    const std::string header = "Traceback (most recent call last)\n";
    const std::string last = "SIGINT: Interrupted by Ctrl-C.\n";
    const auto line = [](const std::string& name, std::size_t depth) {
        return traceLine({name, "src/deep.cpp", static_cast<int>(depth)});
    };
    // Records of 73 characters each while two more fit, then one that fills the rest: these
    // locations all take up 25 columns, so a line is 26 characters and its name.
    std::vector<std::string> names;
    std::string trace;
    for (char letter = 'a'; header.size() + trace.size() + 2 * 73 + last.size() <= 2000; ++letter) {
        names.push_back(std::string(40, letter) + "Routine");
        trace += line(names.back(), names.size());
    }
    names.push_back(std::string(2000 - header.size() - trace.size() - last.size() - 26, 'z'));
    trace += line(names.back(), names.size());
    const std::string expected = header + trace + last;
    ASSERT_EQ(expected.size(), 2000u);

    EXPECT_EXIT(
        {
            installFailureHandlers();
            raiseUnder(names, 0, SIGINT);
        },
        ::testing::KilledBySignal(SIGINT), "^" + literally(expected) + "$");
}

} // namespace
} // namespace rallo
