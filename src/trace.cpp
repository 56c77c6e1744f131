// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "trace.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <unistd.h>

namespace rallo {

namespace {

// The one thread's chain of records. Volatile because the signal handler reads it
// between any two instructions of the routine that changes it.
TraceFrame* volatile innermost = nullptr;

constexpr std::size_t routineColumn = 25;

// The report composers are always inlined, so that where the signal handler composes into its
// reserved buffer the compiler knows the buffer's size and _FORTIFY_SOURCE checks each copy.

// Appends at most what fits; returns the new length. Safe inside a signal handler.
[[gnu::always_inline]] inline std::size_t append(char* out, std::size_t length,
                                                 std::size_t capacity, const char* text,
                                                 std::size_t textLength) noexcept {
    const std::size_t room = capacity - length;
    const std::size_t count = textLength < room ? textLength : room;
    std::memcpy(out + length, text, count);
    return length + count;
}

// Appends the whole text, or nothing when it does not fit.
[[gnu::always_inline]] inline std::size_t
appendWhole(char* out, std::size_t length, std::size_t capacity, const char* text) noexcept {
    const std::size_t textLength = std::strlen(text);
    return textLength <= capacity - length ? append(out, length, capacity, text, textLength)
                                           : length;
}

// One trace line into `out`; returns its length, or 0 when it does not fit. No
// allocation and no library formatting, so the signal handler can use it.
[[gnu::always_inline]] inline std::size_t formatTraceLine(char* out, std::size_t capacity,
                                                          const char* file, int line,
                                                          const char* routine) noexcept {
    char digits[16];
    std::size_t digitCount = 0;
    if (line > 0) {
        for (unsigned value = static_cast<unsigned>(line); value != 0; value /= 10)
            digits[digitCount++] = static_cast<char>('0' + value % 10);
    }
    const std::size_t fileLength = std::strlen(file);
    const std::size_t location = fileLength + (digitCount > 0 ? digitCount + 2 : 0);
    const std::size_t blanks = location < routineColumn ? routineColumn - location : 1;
    const std::size_t total = location + blanks + std::strlen(routine) + 1;
    if (total > capacity)
        return 0;

    std::size_t length = append(out, 0, capacity, file, fileLength);
    if (digitCount > 0) {
        out[length++] = '(';
        while (digitCount > 0)
            out[length++] = digits[--digitCount];
        out[length++] = ')';
    }
    std::memset(out + length, ' ', blanks);
    length += blanks;
    length = appendWhole(out, length, capacity, routine);
    out[length++] = '\n';
    return length;
}

void writeAll(int fd, const char* text, std::size_t length) noexcept {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeError(std::string_view text) noexcept {
    writeAll(STDERR_FILENO, text.data(), text.size());
}

const char* signalLine(int signal) noexcept {
    switch (signal) {
    case SIGINT:
        return "SIGINT: Interrupted by Ctrl-C.\n";
    case SIGSEGV:
        return "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n";
    case SIGABRT:
        return "SIGABRT: Abnormal termination.\n";
    case SIGFPE:
        return "SIGFPE: Arithmetic error.\n";
    case SIGILL:
        return "SIGILL: Illegal operation.\n";
    default:
        return "Unknown signal.\n";
    }
}

constexpr int fatalSignals[] = {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL};

// Reserved before any signal can arrive: the handler may not allocate.
char signalReport[4096];

[[gnu::always_inline]] inline std::size_t composeReport(int signal, char* buffer,
                                                        std::size_t capacity) noexcept {
    const char* last = signalLine(signal);
    const std::size_t lastLength = std::strlen(last);
    if (capacity < lastLength)
        return 0;
    // The signal's own line always fits; trace lines that would not are left out.
    const std::size_t traceCapacity = capacity - lastLength;

    std::size_t length = 0;
    const TraceFrame* frame = innermost;
    if (frame == nullptr) {
        length = appendWhole(buffer, length, traceCapacity, "No stack traceback available\n");
    } else {
        length = appendWhole(buffer, length, traceCapacity, "Traceback (most recent call last)\n");
        // Outermost first: walk the chain once to count, then print from the far end.
        std::size_t depth = 0;
        for (const TraceFrame* f = frame; f != nullptr; f = f->caller())
            ++depth;
        for (std::size_t wanted = depth; wanted > 0; --wanted) {
            const TraceFrame* f = frame;
            for (std::size_t step = 1; step < wanted; ++step)
                f = f->caller();
            const std::size_t added = formatTraceLine(buffer + length, traceCapacity - length,
                                                      f->file(), f->line(), f->routine());
            if (added == 0)
                break;
            length += added;
        }
    }
    return append(buffer, length, capacity, last, lastLength);
}

extern "C" void onFatalSignal(int signal) {
    const std::size_t length = composeReport(signal, signalReport, sizeof signalReport);
    const ssize_t ignored = ::write(STDERR_FILENO, signalReport, length);
    static_cast<void>(ignored);
    static_cast<void>(std::signal(signal, SIG_DFL));
    static_cast<void>(std::raise(signal));
}

void onOutOfMemory() {
    writeError("out of memory\n");
    ::_exit(1);
}

} // namespace

TraceFrame::TraceFrame(const char* routine, const char* file, int line) noexcept
    : routine_(routine), file_(file), line_(line), caller_(innermost) {
    // The record is complete before the handler can reach it.
    std::atomic_signal_fence(std::memory_order_release);
    innermost = this;
}

TraceFrame::~TraceFrame() {
    innermost = caller_;
}

const TraceFrame* innermostFrame() noexcept {
    return innermost;
}

std::vector<TraceEntry> currentTrace() {
    std::vector<TraceEntry> entries;
    for (const TraceFrame* frame = innermost; frame != nullptr; frame = frame->caller())
        entries.push_back({frame->routine(), frame->file(), frame->line()});
    std::reverse(entries.begin(), entries.end());
    return entries;
}

std::string traceLine(const TraceEntry& entry) {
    const std::string file(entry.file);
    const std::string routine(entry.routine);
    std::string line(file.size() + routine.size() + routineColumn + 16, '\0');
    line.resize(
        formatTraceLine(line.data(), line.size(), file.c_str(), entry.line, routine.c_str()));
    return line;
}

Failure::Failure(std::string kind, std::string message)
    : kind_(std::move(kind)), message_(std::move(message)), trace_(currentTrace()) {}

void failAssertion(const char* file, int line, const char* condition) {
    throw AssertionDefect(std::string(file) + "(" + std::to_string(line) + ") `" + condition + "`");
}

std::string unhandledReport(const Failure& failure) {
    std::string text;
    for (const TraceEntry& entry : failure.trace())
        text += traceLine(entry);
    text += "Error: unhandled exception: " + failure.message() + " [" + failure.kind() + "]\n";
    return text;
}

void reportUnhandled(const Failure& failure) {
    writeError(unhandledReport(failure));
}

void reportLoadFailure(std::string_view libraryPattern) {
    std::string text = "could not load: ";
    text += libraryPattern;
    text += "\n(build with 'cmake -DRALLO_DEBUG_DLOPEN=ON' to see why each library file failed "
            "to load)\n";
    writeError(text);
}

void reportImportFailure(std::string_view function) {
    std::string text = "could not import: ";
    text += function;
    text += '\n';
    writeError(text);
}

std::size_t composeSignalReport(int signal, char* buffer, std::size_t capacity) noexcept {
    return composeReport(signal, buffer, capacity);
}

void installFailureHandlers() {
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : fatalSignals)
        sigaction(signal, &action, nullptr);
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    std::set_new_handler(onOutOfMemory);
}

} // namespace rallo
