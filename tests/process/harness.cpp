// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "harness.hpp"

#include "support/pattern.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <utility>

namespace process {

// The line feeds are dropped and a final one adds no empty entry: "a\n\nb\n" gives "a", "" and
// "b". Empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

// Splits a line into a name, its arguments and the result behind the arrow. `TTF_OpenFont "my
// font.ttf" 16 -> font` becomes the name TTF_OpenFont, the arguments `"my font.ttf"`, quotes
// included, and `16`, and the result `font`. Notes of the preloaded libraries come through too, as
// calls named "--".
std::vector<Call> parseLog(const std::string& text) {
    std::vector<Call> calls;
    for (const auto& line : lines(text)) {
        Call call;
        call.line = line;
        std::string body = line;
        // The last arrow is the one taken, so an arrow inside a quoted argument stays in the
        // argument when the line has a result of its own.
        if (auto arrow = body.rfind(" -> "); arrow != std::string::npos) {
            call.result = body.substr(arrow + 4);
            body.erase(arrow);
        }
        std::vector<std::string> words;
        for (std::size_t i = 0; i < body.size();) {
            if (body[i] == ' ') {
                ++i;
                continue;
            }
            // A quoted word runs through its closing quote, blanks included. If that quote is
            // missing, find returns npos and adding 1 wraps it to 0, hence the test for 0 below;
            // npos itself means an unquoted last word. Both then reach to the end of the body.
            std::size_t end = body[i] == '"' ? body.find('"', i + 1) + 1 : body.find(' ', i);
            if (end == 0 || end == std::string::npos)
                end = body.size();
            words.push_back(body.substr(i, end - i));
            i = end;
        }
        // A line without words yields no call, so the calls can be fewer than the lines.
        if (words.empty())
            continue;
        call.name = words.front();
        call.args.assign(words.begin() + 1, words.end());
        calls.push_back(call);
    }
    return calls;
}

// Only finished frames are returned: calls after the last present that never reach another one are
// dropped. A colour set while a frame is open is part of that frame and does not start a new one.
std::vector<std::vector<Call>> framesOf(const std::vector<Call>& calls) {
    std::vector<std::vector<Call>> frames;
    std::vector<Call> frame;
    bool drawing = false;
    for (const auto& call : calls) {
        // A frame begins with its clear colour and ends with its present; the polling and
        // timing calls between frames belong to none.
        if (call.name == "SDL_SetRenderDrawColor" && !drawing) {
            drawing = true;
            frame.clear();
        }
        if (!drawing)
            continue;
        frame.push_back(call);
        if (call.name == "SDL_RenderPresent") {
            frames.push_back(frame);
            drawing = false;
        }
    }
    return frames;
}

::testing::AssertionResult isTraceLine(const std::string& line, const std::string& file,
                                       const std::string& routine) {
    // The groups are the file, the optional "(number)", its digits, the blanks and the routine.
    // The file is matched lazily, since a greedy match would swallow the "(number)" as well.
    const auto m = support::matchWhole(line, R"(^(\S+?)(\((\d+)\))?( +)(\S+)$)");
    if (!m)
        return ::testing::AssertionFailure() << "not a trace line: \"" << line << "\"";
    if ((*m)[1] != file || (*m)[5] != routine)
        return ::testing::AssertionFailure()
               << "\"" << line << "\" is not a line of " << routine << " in " << file;
    // The number may be absent, and its digits are converted only when that group took part in the
    // match.
    if (m->took(2) && std::stol((*m)[3]) <= 0)
        return ::testing::AssertionFailure() << "line number not positive in \"" << line << "\"";
    const std::size_t location = (*m)[1].length() + (*m)[2].length();
    const std::size_t blanks = (*m)[4].length();
    // The routine starts at column 25, counted from 0, or after a single blank when the location
    // is too long: "main.cpp(12)" has 12 characters and needs 13 blanks, while one of 25 or more
    // needs 1.
    auto wanted = location < 25 ? 25 - location : 1;
    if (blanks != wanted)
        return ::testing::AssertionFailure()
               << blanks << " blanks instead of " << wanted << " in \"" << line << "\"";
    return ::testing::AssertionSuccess();
}

// Stricter than isTraceLine in that the line number is required, looser in that any number of
// blanks will do.
std::optional<TraceRecord> parseTraceLine(const std::string& line) {
    const auto m = support::matchWhole(line, R"(^(\S+?)\((\d+)\) +(\S+)$)");
    if (!m)
        return std::nullopt;
    return TraceRecord{(*m)[1], std::stoi((*m)[2]), (*m)[3]};
}

namespace {

// How the sources name a routine the trace names otherwise.
std::string calleeName(const std::string& routine) {
    if (routine == "x=")
        return "setX";
    if (routine == "y=")
        return "setY";
    return routine;
}

} // namespace

// Lines count from 1. The result is empty when the trace line has no number, the file cannot be
// read or it ends before that line.
std::string sourceLineOf(const std::string& traceLine) {
    const auto record = parseTraceLine(traceLine);
    if (!record)
        return "";
    std::ifstream in(std::filesystem::path(RALLO_SOURCE_DIR) / record->file);
    std::string line;
    for (int i = 1; std::getline(in, line); ++i)
        if (i == record->line)
            return line;
    return "";
}

::testing::AssertionResult linesHoldTheirCalls(const std::vector<std::string>& traceLines,
                                               const std::string& innermostCall) {
    // All lines are parsed before any is checked, because each check needs the routine of the
    // record after it.
    std::vector<TraceRecord> records;
    for (const std::string& line : traceLines) {
        auto record = parseTraceLine(line);
        if (!record)
            return ::testing::AssertionFailure() << "no file(line) in \"" << line << "\"";
        records.push_back(std::move(*record));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The trace runs from the outermost caller inwards: for routines a, b and c, the line of a
        // must name b, that of b must name c, and that of c must name innermostCall.
        const std::string callee =
            calleeName(i + 1 < records.size() ? records[i + 1].routine : innermostCall);
        const std::string source = sourceLineOf(traceLines[i]);
        // The callee as a whole name: "draw" is not in "drawScores", "main" is in "rallo::main".
        const std::string call =
            "(^|[^A-Za-z0-9_])" + support::literally(callee) + "($|[^A-Za-z0-9_])";
        // A source line that could not be found is empty, so it fails here too.
        if (!support::searchFirst(source, call))
            return ::testing::AssertionFailure()
                   << "\"" << traceLines[i] << "\" names a line that does not call " << callee
                   << ": \"" << source << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Turns "SDL_RenderPresent" into "sdl.RenderPresent", the way a call through the game's function
// tables is written. Other names pass unchanged.
std::string slotOf(const std::string& function) {
    if (function.starts_with("SDL_"))
        return "sdl." + function.substr(4);
    if (function.starts_with("TTF_"))
        return "ttf." + function.substr(4);
    return function;
}

// workDir_ is built from dir_, and members are initialised in the order of their declaration, so
// dir_ has to stay declared first.
GameTest::GameTest() : workDir_(dir_.path() / "work") {
    // The stand-in never reads the font; the file only has to be where the game looks.
    std::filesystem::create_directories(workDir_ / "assets");
    std::ofstream(workDir_ / "assets" / "UbuntuMono-R.ttf") << "";
}

Outcome GameTest::play(const std::string& script, const Options& options) {
    // The temporary stream closes at the end of the statement, so the script is on disk before the
    // game starts.
    std::ofstream(dir_.path() / "script") << script;
    // The log is opened for appending, so calls of an earlier play would otherwise mix with this
    // one's. The display file is not cleared.
    std::filesystem::remove(dir_.path() / "log");
    Command command;
    // The order is the wrapper, then the command that runs the game, then the game's extra
    // arguments.
    command.argv = options.wrapper;
    for (auto& word : emulation::commandFor(RALLO_PARVOLO))
        command.argv.push_back(word);
    command.argv.insert(command.argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    command.cwd = workDir_;
    command.forbidden = options.forbidden;
    // Nothing of the test's own environment reaches the game through these.
    command.env.unset = {"LD_PRELOAD", "LD_LIBRARY_PATH", "FAKESDL_LOG", "FAKESDL_SCRIPT",
                         "FAKESDL_DISPLAY"};
    command.env.set = {{"LD_LIBRARY_PATH", options.libraryPath},
                       {"FAKESDL_SCRIPT", (dir_.path() / "script").string()},
                       {"FAKESDL_LOG", (dir_.path() / "log").string()},
                       {"FAKESDL_DISPLAY", (dir_.path() / "display").string()}};
    if (!options.preload.empty())
        command.env.set.emplace_back("LD_PRELOAD", options.preload);
    for (const auto& name : options.environment.unset)
        command.env.unset.push_back(name);
    for (const auto& variable : options.environment.set)
        command.env.set.push_back(variable);
    return run(command);
}

// A log that was never written reads as empty text.
std::string GameTest::logText() const {
    std::ifstream in(dir_.path() / "log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string GameTest::logNote() const {
    const std::string text = logText();
    if (fullLogWanted())
        return "\nthe stand-in's log:\n" + text;
    return "(the stand-in's log: " + std::to_string(lines(text).size()) +
           " lines; RALLO_FULL_LOG=1 prints it)";
}

bool fullLogWanted() {
    const char* wanted = std::getenv("RALLO_FULL_LOG");
    return wanted != nullptr && std::strcmp(wanted, "1") == 0;
}

::testing::AssertionResult sameCalls(const std::vector<std::string>& actual,
                                     const std::vector<std::string>& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    constexpr std::size_t context = 3;
    std::size_t first = 0;
    // Stops at the first mismatch or at the end of the shorter list. With 5 calls made, 7 expected
    // and the first 5 equal, `first` is 5: the report names call 6, shows calls 3 to 5 before it,
    // and says that no more were made.
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
        ++first;
    auto out = ::testing::AssertionFailure();
    out << actual.size() << " calls, " << expected.size()
        << " expected; the first difference is call " << first + 1 << " (- expected, + made):\n";
    auto show = [&](char mark, std::size_t i, const std::string& line) {
        std::ostringstream number; // the result's own stream takes no manipulators
        number << std::setw(4) << i + 1;
        out << "  " << mark << ' ' << number.str() << "  " << line << '\n';
    };
    // The indices are unsigned, so the start is clamped to 0 rather than allowed to wrap.
    for (std::size_t i = first > context ? first - context : 0; i < first; ++i)
        show(' ', i, actual[i]);
    if (first < expected.size())
        show('-', first, expected[first]);
    else
        out << "  -       (no more calls expected)\n";
    if (first < actual.size())
        show('+', first, actual[first]);
    else
        out << "  +       (no more calls made)\n";
    // Calls after the difference come from the made list alone.
    for (std::size_t i = first + 1; i < actual.size() && i <= first + context; ++i)
        show(' ', i, actual[i]);
    if (fullLogWanted()) {
        out << "made:\n";
        for (const auto& line : actual)
            out << "  " << line << '\n';
        out << "expected:\n";
        for (const auto& line : expected)
            out << "  " << line << '\n';
    } else {
        out << "(RALLO_FULL_LOG=1 prints both lists whole)";
    }
    return out;
}

// Under emulation, qemu adds its own report to standard error when a signal ends the game. It is
// cut off here so that the same expectation holds with and without emulation.
std::string gameStderr(const Outcome& outcome) {
    const std::string& err = outcome.err;
    if (!emulation::emulated() || !outcome.signaled)
        return err;
    const std::string report = "qemu: uncaught target signal " + std::to_string(outcome.signal) +
                               " (" + ::strsignal(outcome.signal) + ") - core dumped\n";
    if (!err.ends_with(report))
        return err;
    // The report goes only if it starts a line: "a\n" followed by it leaves "a\n", whereas "a"
    // directly before it leaves the text untouched.
    const std::size_t start = err.size() - report.size();
    if (start > 0 && err[start - 1] != '\n')
        return err; // not a line of its own
    return err.substr(0, start);
}

::testing::AssertionResult endedCleanly(const Outcome& outcome) {
    // Checked first, so that a timeout is reported as such and not as an odd exit.
    if (outcome.timedOut)
        return ::testing::AssertionFailure() << "the game was killed after the timeout";
    // Any output at all fails, even with status 0.
    if (!outcome.exited || outcome.exitStatus != 0 || !outcome.out.empty() || !outcome.err.empty())
        return ::testing::AssertionFailure()
               << "exited " << outcome.exited << " status " << outcome.exitStatus << " signal "
               << outcome.signal << "\nstdout: " << outcome.out << "\nstderr: " << outcome.err;
    return ::testing::AssertionSuccess();
}

} // namespace process
