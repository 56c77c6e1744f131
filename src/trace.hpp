// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The call trace, the failures that carry it, and every report the game writes on stderr.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rallo {

// One record per routine in progress, on that routine's own stack frame. The chain is
// read by the fatal-signal handler at any instant, so a record is fully built before it
// is linked in and unlinked before it dies.
class TraceFrame {
  public:
    TraceFrame(const char* routine, const char* file, int line) noexcept;
    ~TraceFrame();
    TraceFrame(const TraceFrame&) = delete;
    TraceFrame& operator=(const TraceFrame&) = delete;

    void at(int line) noexcept { line_ = line; }

    const char* routine() const noexcept { return routine_; }
    const char* file() const noexcept { return file_; }
    int line() const noexcept { return line_; }
    const TraceFrame* caller() const noexcept { return caller_; }

  private:
    const char* routine_;
    const char* file_;
    volatile int line_;
    TraceFrame* caller_;
};

// The record for the running routine: every routine of the game opens with it.
#define RALLO_TRACE(routine) ::rallo::TraceFrame traceFrame_(routine, __FILE__, __LINE__)
// A call that keeps the running routine's line current: RALLO_TRACED(draw)(renderer, ball)
// records the line it is written on, then makes the call. The macro holds the callee alone, so
// that compilers agree on its line however the arguments are laid out (for a macro spread
// over several lines, GCC takes the first line and Clang the last).
#define RALLO_TRACED(callee)                                                                       \
    (traceFrame_.at(__LINE__), [&](auto&&... arguments) -> decltype(auto) {                        \
        return (callee)(std::forward<decltype(arguments)>(arguments)...);                          \
    })

// The innermost routine in progress, or null when none is.
const TraceFrame* innermostFrame() noexcept;

struct TraceEntry {
    std::string_view routine;
    std::string_view file;
    int line;
};

// The trace as it stands now, outermost first.
std::vector<TraceEntry> currentTrace();

// "file(line)" padded so that the routine name starts in column 26, or one blank after a
// longer location, then the routine name and a line feed.
std::string traceLine(const TraceEntry& entry);

// A failure of the game: a kind name, a message, and the trace where it was raised.
class Failure : public std::exception {
  public:
    Failure(std::string kind, std::string message);
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const std::vector<TraceEntry>& trace() const noexcept { return trace_; }

  private:
    std::string kind_;
    std::string message_;
    std::vector<TraceEntry> trace_;
};

// A set-up step of SDL or SDL_ttf failed.
class SDLException : public Failure {
  public:
    explicit SDLException(std::string message) : Failure("SDLException", std::move(message)) {}
};

// A value left the range a routine accepts.
class RangeDefect : public Failure {
  public:
    explicit RangeDefect(std::string message) : Failure("RangeDefect", std::move(message)) {}
};

// An internal assumption did not hold.
class AssertionDefect : public Failure {
  public:
    explicit AssertionDefect(std::string message)
        : Failure("AssertionDefect", std::move(message)) {}
};

// Raises AssertionDefect naming where the check stands and what it asserted.
#define RALLO_ASSERT(condition)                                                                    \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::rallo::failAssertion(__FILE__, __LINE__, #condition);                                \
    } while (false)
[[noreturn]] void failAssertion(const char* file, int line, const char* condition);

// The text written for a failure that reached the top level: its trace lines, then
// "Error: unhandled exception: <message> [<kind>]".
std::string unhandledReport(const Failure& failure);
void reportUnhandled(const Failure& failure);

// Start-up reports, written before the game's routines run.
void reportLoadFailure(std::string_view libraryPattern);
void reportImportFailure(std::string_view function);

// Installs the fatal-signal handlers, ignores SIGPIPE and turns exhausted memory into the
// "out of memory" report.
void installFailureHandlers();

// The text the fatal-signal handler writes for `signal`, composed from the trace as it
// stands into `buffer`; returns its length. Safe inside a signal handler.
std::size_t composeSignalReport(int signal, char* buffer, std::size_t capacity) noexcept;

} // namespace rallo
