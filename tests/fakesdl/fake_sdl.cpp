// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// The SDL2 half of the stand-in: every SDL function of the game's list, the call log and the
// script.
#include "fake_control.hpp"

#include <SDL2/SDL.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// An effect bound to a function name. Null is answered by fakesdl_null; Raise and Sigpipe are
// carried out by fakesdl_enter. Only Raise uses the signal field, the other kinds store 0.
struct Action {
    enum class Kind { Null, Raise, Sigpipe };
    Kind kind;
    // Only a Null can hold a negative turn: parseLine refuses raise and sigpipe without a turn of
    // 0 or more.
    long turn; // -1: every turn
    std::string func;
    int signal;
};

// A fail or failnull directive. fakesdl_fails stops at the first match, so the earlier of two
// directives for one function decides the text.
struct Failure {
    std::string func;
    std::string text;
    bool nullText;
};

struct QueuedEvent {
    long turn;
    Uint32 type;
    int scancode; // or, for another type, its detail
    bool repeat = false;
};

// Everything is set up while the library loads; the calls only read it, so nothing here
// allocates once the game runs (the out-of-memory trigger depends on that).
struct Script {
    // Handed out in order, one per counter call; once they run out, SDL_GetPerformanceCounter
    // extrapolates from the last one with step.
    std::vector<std::uint64_t> readings;
    std::uint64_t step = 16;
    // Must not become empty: SDL_GetPerformanceFrequency indexes with size() - 1, which would wrap
    // round. parseLine refuses a frequency line without numbers for that reason.
    std::vector<std::uint64_t> frequencies{1024};
    long maxTurns = 3000;
    std::vector<Failure> failures;
    std::vector<std::string> oomAfter;
    std::vector<Action> actions;
    std::vector<QueuedEvent> events;
    int onLoad = 0;
    int onUnload = 0;
    bool dispositions = false;
    bool videoDriver = false;
};

Script script;
int logFd = -1;
int displayFd = -1;
// Doubles as the clock of the script, since currentTurn is derived from it; nothing but
// SDL_GetPerformanceCounter may advance it.
std::uint64_t counterCalls = 0;
// Index of the first event in script.events not yet delivered. It only moves forward, which works
// because load sorts the events by turn.
std::size_t nextEvent = 0;
// Points into the text of a scripted Failure, or is null after a failnull. It is not cleared by
// calls that succeed, so SDL_GetError keeps giving the latest failure's text.
const char* errorText = "";
bool oomArmed = false;

// Only the addresses of these three objects matter: they serve as opaque handles that
// fakesdl_handle_name can recognise by comparison.
char windowObject;
char rendererObject;
char fontObject;

// Surfaces and textures come from fixed arrays because a call must not allocate. Slots are reused
// in rotation, so a handle is unique only among the latest 64 of its kind.
constexpr unsigned PoolSize = 64;
SDL_Surface surfaces[PoolSize];
unsigned surfaceIds[PoolSize];
unsigned surfacesMade = 0;
unsigned char textures[PoolSize];
unsigned textureIds[PoolSize];
unsigned texturesMade = 0;

// The first reading belongs to set-up, hence the subtraction: 0 or 1 calls give turn 0, 2 calls
// give turn 1.
long currentTurn() {
    return counterCalls == 0 ? 0 : static_cast<long>(counterCalls - 1);
}

// Does nothing without a log file. The line is built on the stack, so logging goes on working
// after the out-of-memory trigger has been armed.
void writeLine(const char* text) {
    if (logFd < 0)
        return;
    char line[1200];
    int length = std::snprintf(line, sizeof line, "%s\n", text);
    if (length < 0)
        return;
    // snprintf returns the length the full text would have needed, which can exceed the buffer;
    // the cap keeps write from reading past its end.
    auto size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
    // One write per line on an O_APPEND descriptor: a line is either there whole or not at all,
    // also when the process dies by a signal right after.
    [[maybe_unused]] auto written = ::write(logFd, line, size);
}

// Formats into a stack buffer smaller than the one in writeLine, so the line feed always fits. The
// attribute lets the compiler check the arguments against the format.
__attribute__((format(printf, 1, 2))) void logf(const char* format, ...) {
    char text[1100];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    writeLine(text);
}

const char* name(const void* handle, char* buffer, int size) {
    return fakesdl_handle_name(handle, buffer, size);
}

// Accepts a name from the table or a decimal number, so a signal that is not listed can still be
// scripted by its number.
int parseSignal(const std::string& word) {
    static const struct {
        const char* name;
        int number;
    } known[] = {{"SIGINT", SIGINT},   {"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT},
                 {"SIGFPE", SIGFPE},   {"SIGILL", SIGILL},   {"SIGTERM", SIGTERM},
                 {"SIGPIPE", SIGPIPE}, {"SIGHUP", SIGHUP}};
    for (const auto& entry : known)
        if (word == entry.name)
            return entry.number;
    return std::atoi(word.c_str());
}

// Base 0 lets the prefix choose the notation: "0x200" gives 512, "512" gives 512, and a leading 0
// means octal, so "010" gives 8.
std::uint64_t parseNumber(const std::string& word) {
    return std::strtoull(word.c_str(), nullptr, 0);
}

// Does not return: _Exit ends the process with status 125, running no destructors or exit
// handlers. The checks in parseLine rely on this and carry on without a return of their own.
void scriptError(const std::string& line) {
    std::fprintf(stderr, "fakesdl: bad script line: %s\n", line.c_str());
    std::_Exit(125);
}

// Takes off an optional @N, then lets the next word choose the directive. Blank lines and comments
// leave the script unchanged; an unknown word ends the process.
void parseLine(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#')
        return;
    long turn = -1;
    if (word[0] == '@') {
        // Skips the '@', so "@12" gives turn 12. Without a prefix the turn stays -1, which the
        // directives below read as "no turn given".
        turn = std::atol(word.c_str() + 1);
        if (!(in >> word))
            scriptError(line);
    }
    std::string arg;
    if (word == "counter") {
        while (in >> arg)
            script.readings.push_back(parseNumber(arg));
    } else if (word == "step") {
        in >> arg;
        script.step = parseNumber(arg);
    } else if (word == "frequency") {
        // Drops the default 1024 first, or it would be served in turn 1 ahead of the scripted
        // values.
        script.frequencies.clear();
        while (in >> arg)
            script.frequencies.push_back(parseNumber(arg));
        if (script.frequencies.empty())
            scriptError(line);
    } else if (word == "maxturns") {
        in >> script.maxTurns;
    } else if (word == "fail" || word == "failnull") {
        Failure failure{"", "", word == "failnull"};
        if (!(in >> failure.func))
            scriptError(line);
        // Reads the rest of the line, including the blank that ended the function name. One
        // leading blank is then removed: "fail SDL_Init no display" yields "no display", and
        // further blanks are kept as part of the text.
        std::getline(in, failure.text);
        if (!failure.text.empty() && failure.text[0] == ' ')
            failure.text.erase(0, 1);
        script.failures.push_back(failure);
    } else if (word == "oom") {
        in >> arg;
        script.oomAfter.push_back(arg);
    } else if (word == "onload" || word == "onunload") {
        in >> arg;
        (word == "onload" ? script.onLoad : script.onUnload) = parseSignal(arg);
    } else if (word == "dispositions") {
        script.dispositions = true;
    } else if (word == "videodriver") {
        script.videoDriver = true;
    } else if (word == "null") {
        in >> arg;
        script.actions.push_back({Action::Kind::Null, turn, arg, 0});
    } else if (word == "raise") {
        std::string signal;
        // A turn is required because fakesdl_enter compares turns for equality, and the current
        // turn is never -1.
        if (turn < 0 || !(in >> arg >> signal))
            scriptError(line);
        script.actions.push_back({Action::Kind::Raise, turn, arg, parseSignal(signal)});
    } else if (word == "sigpipe") {
        if (turn < 0 || !(in >> arg))
            scriptError(line);
        script.actions.push_back({Action::Kind::Sigpipe, turn, arg, 0});
    } else if (word == "quit" || word == "keydown" || word == "keyup" || word == "keyrepeat" ||
               word == "event") {
        if (turn < 0)
            scriptError(line);
        // Starts out as a quit event, so the quit directive needs no branch of its own.
        QueuedEvent event{turn, SDL_QUIT, 0};
        if (word == "keydown" || word == "keyup" || word == "keyrepeat") {
            event.type = word == "keyup" ? SDL_KEYUP : SDL_KEYDOWN;
            event.repeat = word == "keyrepeat";
            if (!(in >> arg))
                scriptError(line);
            event.scancode = static_cast<int>(parseNumber(arg));
        } else if (word == "event") {
            if (!(in >> arg))
                scriptError(line);
            event.type = static_cast<Uint32>(parseNumber(arg));
            // The detail is optional. Left out, it stays 0, which SDL_PollEvent takes as "no
            // detail" and logs the type alone.
            if (in >> arg)
                event.scancode = static_cast<int>(parseNumber(arg));
        }
        script.events.push_back(event);
    } else {
        scriptError(line);
    }
}

// Logs before raising, since the signal may end the process and the line would then be lost.
void raiseNamed(int signal, const char* where) {
    logf("-- raise %d in %s", signal, where);
    std::raise(signal);
}

// Opens the log before anything that writes to it, then reads the script, and raises the onload
// signal last, when the state is complete even if a handler lets the process go on.
void load() {
    if (const char* path = std::getenv("FAKESDL_LOG"); path && *path)
        logFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char* path = std::getenv("FAKESDL_SCRIPT"); path && *path) {
        std::ifstream in(path);
        // An unreadable script ends the process, so that a test cannot run on with default
        // behaviour unnoticed.
        if (!in) {
            std::fprintf(stderr, "fakesdl: cannot read script %s\n", path);
            std::_Exit(125);
        }
        std::string line;
        while (std::getline(in, line))
            parseLine(line);
    }
    // SDL_PollEvent looks only at the next event, so the list must be in turn order. The sort is
    // stable to keep events of the same turn in the order the script lists them.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const QueuedEvent& a, const QueuedEvent& b) { return a.turn < b.turn; });
#ifdef FAKESDL_ANNOUNCE
    // Any object inside this library would do: the address only serves to find the file that holds
    // it.
    fakesdl_announce(&script);
#endif
    if (script.onLoad)
        raiseNamed(script.onLoad, "load");
}

void unload() {
    if (script.onUnload)
        raiseNamed(script.onUnload, "unload");
}

// Defined after the state it fills, so that it runs after that state is initialised.
struct Loader {
    Loader() { load(); }
    // Constructed after the script, this object is destroyed before it, so unload can still read
    // script.onUnload.
    ~Loader() { unload(); }
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
} loader;

} // namespace

extern "C" {

void fakesdl_log(const char* line) {
    writeLine(line);
}

// Carries out the Raise and Sigpipe actions whose turn and function both match, in script order.
// The SDL calls here log themselves first, so the log shows the call even if the signal ends the
// process.
void fakesdl_enter(const char* func) {
    for (const auto& action : script.actions) {
        if (action.turn != currentTurn() || action.func != func)
            continue;
        if (action.kind == Action::Kind::Raise) {
            raiseNamed(action.signal, func);
        } else if (action.kind == Action::Kind::Sigpipe) {
            // Closing the read end before writing makes the write raise SIGPIPE. With the default
            // action the process ends there; if the signal is ignored, write fails with EPIPE and
            // the result is logged.
            int fds[2];
            if (::pipe(fds) != 0)
                continue;
            ::close(fds[0]);
            auto result = ::write(fds[1], "x", 1);
            // Saved at once, because the close that follows may change errno.
            int error = errno;
            ::close(fds[1]);
            logf("-- write to a closed pipe: %s",
                 result < 0 && error == EPIPE ? "EPIPE" : "unexpected result");
        }
    }
}

// Has a side effect: on a match it also sets what SDL_GetError returns next. The pointer stays
// valid because script.failures no longer changes after loading.
bool fakesdl_fails(const char* func) {
    for (const auto& failure : script.failures) {
        if (failure.func == func) {
            errorText = failure.nullText ? nullptr : failure.text.c_str();
            return true;
        }
    }
    return false;
}

// Only answers the question; the caller has to return NULL itself. A negative turn matches in
// every turn.
bool fakesdl_null(const char* func) {
    for (const auto& action : script.actions)
        if (action.kind == Action::Kind::Null && action.func == func &&
            (action.turn < 0 || action.turn == currentTurn()))
            return true;
    return false;
}

// Works once: after the trigger is armed, later calls return at once. Callers run it last, so that
// their own work is done before malloc starts failing.
void fakesdl_leave(const char* func) {
    if (oomArmed ||
        std::find(script.oomAfter.begin(), script.oomAfter.end(), func) == script.oomAfter.end())
        return;
    // The preload library is in the global scope; this library, opened by the game, is not.
    auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "fakesdl_oom_arm"));
    if (!arm) {
        writeLine("-- out of memory requested, but libfakesdl_oom.so is not preloaded");
        return;
    }
    oomArmed = true;
    // Logged before arming, while malloc still works.
    logf("-- malloc fails from here on (after %s)", func);
    arm();
}

// Returns either a literal or the caller's buffer, so a call that logs several handles needs a
// separate buffer for each. Handles are compared by address and not dereferenced, which makes
// destroyed or foreign pointers printable.
const char* fakesdl_handle_name(const void* handle, char* buffer, int size) {
    auto length = static_cast<std::size_t>(size);
    if (!handle)
        return "NULL";
    if (handle == &windowObject)
        return "window";
    if (handle == &rendererObject)
        return "renderer";
    if (handle == &fontObject)
        return "font";
    for (unsigned i = 0; i < PoolSize; ++i) {
        if (handle == &surfaces[i]) {
            std::snprintf(buffer, length, "surface%u", surfaceIds[i]);
            return buffer;
        }
        if (handle == &textures[i]) {
            std::snprintf(buffer, length, "texture%u", textureIds[i]);
            return buffer;
        }
    }
    std::snprintf(buffer, length, "unknown(%p)", handle);
    return buffer;
}

// Numbers start at 1 and keep rising while slots repeat: the 65th surface gets slot 0 again and is
// named surface65, which is then also the name of the first surface's old pointer.
void* fakesdl_new_surface() {
    unsigned slot = surfacesMade % PoolSize;
    surfaceIds[slot] = ++surfacesMade;
    surfaces[slot] = SDL_Surface{};
    // Every surface has the same size, whatever was rendered, so positions computed from it are
    // predictable in a test.
    surfaces[slot].w = 80;
    surfaces[slot].h = 64;
    surfaces[slot].refcount = 1;
    return &surfaces[slot];
}

void* fakesdl_font() {
    return &fontObject;
}

void fakesdl_announce(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        writeLine("-- loaded as an unknown file");
        return;
    }
    // The loader keeps the path it opened, not where a link leads.
    const char* slash = std::strrchr(info.dli_fname, '/');
    // Logs the bare file name: "/tmp/x/libSDL2.so" becomes "libSDL2.so", and a name without a
    // slash is used whole.
    logf("-- loaded as %s", slash ? slash + 1 : info.dli_fname);
}

// What the game has done with each signal by the time it starts SDL, which makes SIGINT and
// SIGTERM a quit event where their disposition is still the default.
void logDispositions() {
    for (int signal = 1; signal < NSIG; ++signal) {
        // Passing null as the new action makes sigaction a pure query. Numbers it refuses are
        // skipped.
        struct sigaction action = {};
        if (sigaction(signal, nullptr, &action) != 0)
            continue;
        // The flag tells which of the two handler fields is in use, so it has to be read before
        // either is interpreted.
        const bool info = (action.sa_flags & SA_SIGINFO) != 0;
        const void* handler = info ? reinterpret_cast<const void*>(action.sa_sigaction)
                                   : reinterpret_cast<const void*>(action.sa_handler);
        if (!info && action.sa_handler == SIG_IGN)
            logf("-- signal %d ignored", signal);
        else if (info || action.sa_handler != SIG_DFL)
            logf("-- signal %d caught by %p", signal, handler);
    }
}

} // extern "C"

namespace {

// What each function of the game's list does; one without an entry here is logged by the
// default.
template <auto Function> struct Behaviour : fakesdl::Default<Function> {};

template <> struct Behaviour<&SDL_Init> {
    static int call(Uint32 flags) {
        if (script.dispositions)
            logDispositions();
        if (script.videoDriver) {
            const char* driver = std::getenv("SDL_VIDEODRIVER");
            logf("-- SDL_VIDEODRIVER %s", driver ? driver : "unset");
        }
        // A scripted failure returns -1, as SDL does, and leaves the display file unopened.
        int result = fakesdl_fails("SDL_Init") ? -1 : 0;
        // The display connection that the real SDL opens here and closes in SDL_Quit, as a file.
        if (const char* path = std::getenv("FAKESDL_DISPLAY"); result == 0 && path && *path)
            displayFd = ::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        logf("SDL_Init %u -> %d", flags, result);
        fakesdl_enter("SDL_Init");
        fakesdl_leave("SDL_Init");
        return result;
    }
};

template <> struct Behaviour<&SDL_GetError> {
    static const char* call() {
        fakesdl_enter("SDL_GetError");
        if (errorText)
            logf("SDL_GetError -> \"%s\"", errorText);
        else
            logf("SDL_GetError -> NULL");
        return errorText;
    }
};

template <> struct Behaviour<&SDL_CreateWindow> {
    static SDL_Window* call(const char* title, int x, int y, int w, int h, Uint32 flags) {
        // The failure is asked for once and the outcome kept, so the log and the returned handle
        // agree.
        auto* window = fakesdl_fails("SDL_CreateWindow")
                           ? nullptr
                           : reinterpret_cast<SDL_Window*>(&windowObject);
        logf("SDL_CreateWindow \"%s\" %d %d %d %d %u -> %s", title ? title : "(NULL)", x, y, w, h,
             flags, window ? "window" : "NULL");
        fakesdl_enter("SDL_CreateWindow");
        fakesdl_leave("SDL_CreateWindow");
        return window;
    }
};

template <> struct Behaviour<&SDL_CreateRenderer> {
    static SDL_Renderer* call(SDL_Window* window, int index, Uint32 flags) {
        auto* renderer = fakesdl_fails("SDL_CreateRenderer")
                             ? nullptr
                             : reinterpret_cast<SDL_Renderer*>(&rendererObject);
        char buffer[64];
        logf("SDL_CreateRenderer %s %d %u -> %s", name(window, buffer, sizeof buffer), index, flags,
             renderer ? "renderer" : "NULL");
        fakesdl_enter("SDL_CreateRenderer");
        fakesdl_leave("SDL_CreateRenderer");
        return renderer;
    }
};

template <> struct Behaviour<&SDL_GetPerformanceCounter> {
    static Uint64 call() {
        // Advancing the count first starts the new turn, so actions scripted for turn N on this
        // function run in the very call that opens turn N.
        auto k = counterCalls++;
        auto known = static_cast<std::uint64_t>(script.readings.size());
        // With readings 100 200 and step 16, the third call has k = 2 and gives 200 + 16 * 1 =
        // 216, the fourth 232. With no readings the values are 0, 16, 32 and so on.
        std::uint64_t value = k < known ? script.readings[k]
                              : known   ? script.readings.back() + script.step * (k - known + 1)
                                        : script.step * k;
        logf("SDL_GetPerformanceCounter -> %llu", static_cast<unsigned long long>(value));
        fakesdl_enter("SDL_GetPerformanceCounter");
        fakesdl_leave("SDL_GetPerformanceCounter");
        return value;
    }
};

template <> struct Behaviour<&SDL_GetPerformanceFrequency> {
    static Uint64 call() {
        // Turn 0 shares the first value with turn 1. With two frequencies, turn 3 gives index
        // min(2, 1) = 1, so the last value repeats.
        auto turn = static_cast<std::size_t>(std::max(currentTurn(), 1L) - 1);
        auto value = script.frequencies[std::min(turn, script.frequencies.size() - 1)];
        logf("SDL_GetPerformanceFrequency -> %llu", static_cast<unsigned long long>(value));
        fakesdl_enter("SDL_GetPerformanceFrequency");
        fakesdl_leave("SDL_GetPerformanceFrequency");
        return value;
    }
};

template <> struct Behaviour<&SDL_PollEvent> {
    static int call(SDL_Event* event) {
        // The comparison is <= so that an event left unpolled in its own turn is still delivered
        // later.
        bool due =
            nextEvent < script.events.size() && script.events[nextEvent].turn <= currentTurn();
        // Scripted events that are due go first; the forced quit appears only when none is
        // waiting.
        bool safetyNet = !due && currentTurn() >= script.maxTurns;
        if (!event) {
            // As in SDL, a null pointer only asks whether an event is waiting: nextEvent does not
            // move.
            logf("SDL_PollEvent NULL -> %d", due || safetyNet);
            return due || safetyNet;
        }
        if (!due && !safetyNet) {
            logf("SDL_PollEvent -> none");
            fakesdl_enter("SDL_PollEvent");
            return 0;
        }
        // The forced quit is made on the spot and leaves nextEvent alone; only a scripted event is
        // used up.
        QueuedEvent queued =
            safetyNet ? QueuedEvent{currentTurn(), SDL_QUIT, 0} : script.events[nextEvent++];
        // Clears the whole union, so fields not set below read as 0 and nothing remains from the
        // caller's previous event.
        std::memset(event, 0, sizeof *event);
        event->type = queued.type;
        // Holds the turn number, not milliseconds, which keeps runs repeatable.
        event->common.timestamp = static_cast<Uint32>(currentTurn());
        if (queued.type == SDL_KEYDOWN || queued.type == SDL_KEYUP) {
            event->key.windowID = 1;
            event->key.state = queued.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            event->key.repeat = queued.repeat ? 1 : 0;
            event->key.keysym.scancode = static_cast<SDL_Scancode>(queued.scancode);
            // Builds the keycode SDL gives to keys without a character: scancode 82 becomes
            // 0x40000052, SDLK_UP. Letter keys get this form here too, so only the scancode
            // identifies them as in real SDL.
            event->key.keysym.sym = static_cast<SDL_Keycode>(queued.scancode | SDLK_SCANCODE_MASK);
            logf("SDL_PollEvent -> %s %d",
                 queued.repeat                ? "keyrepeat"
                 : queued.type == SDL_KEYDOWN ? "keydown"
                                              : "keyup",
                 queued.scancode);
        } else if (queued.type == SDL_QUIT) {
            logf("SDL_PollEvent -> quit%s", safetyNet ? " (safety net)" : "");
        } else if (queued.scancode != 0) {
            // A window event's kind (focus lost, exposed...), in the byte where SDL keeps it.
            event->window.windowID = 1;
            // The field is one byte wide, so only the low 8 bits of the detail arrive, while the
            // log shows the full number.
            event->window.event = static_cast<Uint8>(queued.scancode);
            logf("SDL_PollEvent -> event 0x%x %d", queued.type, queued.scancode);
        } else {
            logf("SDL_PollEvent -> event 0x%x", queued.type);
        }
        fakesdl_enter("SDL_PollEvent");
        return 1;
    }
};

template <> struct Behaviour<&SDL_SetRenderDrawColor> {
    static int call(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
        char buffer[64];
        logf("SDL_SetRenderDrawColor %s %u %u %u %u -> 0", name(renderer, buffer, sizeof buffer), r,
             g, b, a);
        fakesdl_enter("SDL_SetRenderDrawColor");
        return 0;
    }
};

template <> struct Behaviour<&SDL_RenderClear> {
    static int call(SDL_Renderer* renderer) {
        char buffer[64];
        logf("SDL_RenderClear %s -> 0", name(renderer, buffer, sizeof buffer));
        fakesdl_enter("SDL_RenderClear");
        return 0;
    }
};

template <> struct Behaviour<&SDL_RenderFillRect> {
    static int call(SDL_Renderer* renderer, const SDL_Rect* rect) {
        char buffer[64];
        if (rect)
            logf("SDL_RenderFillRect %s %d %d %d %d -> 0", name(renderer, buffer, sizeof buffer),
                 rect->x, rect->y, rect->w, rect->h);
        else
            logf("SDL_RenderFillRect %s NULL -> 0", name(renderer, buffer, sizeof buffer));
        fakesdl_enter("SDL_RenderFillRect");
        return 0;
    }
};

template <> struct Behaviour<&SDL_CreateTextureFromSurface> {
    static SDL_Texture* call(SDL_Renderer* renderer, SDL_Surface* surface) {
        SDL_Texture* texture = nullptr;
        // A null surface gives a null texture, as does a scripted null. In both cases no slot or
        // number is used, so texture numbers count only successes.
        if (surface && !fakesdl_null("SDL_CreateTextureFromSurface")) {
            unsigned slot = texturesMade % PoolSize;
            textureIds[slot] = ++texturesMade;
            texture = reinterpret_cast<SDL_Texture*>(&textures[slot]);
        }
        char a[64], b[64], c[64];
        logf("SDL_CreateTextureFromSurface %s %s -> %s", name(renderer, a, sizeof a),
             name(surface, b, sizeof b), name(texture, c, sizeof c));
        fakesdl_enter("SDL_CreateTextureFromSurface");
        return texture;
    }
};

template <> struct Behaviour<&SDL_FreeSurface> {
    // Releases nothing, since the surface lives in the static pool; the log line is what lets a
    // test match each creation with its release.
    static void call(SDL_Surface* surface) {
        char buffer[64];
        logf("SDL_FreeSurface %s", name(surface, buffer, sizeof buffer));
        fakesdl_enter("SDL_FreeSurface");
    }
};

template <> struct Behaviour<&SDL_RenderCopy> {
    static int call(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* source,
                    const SDL_Rect* target) {
        char a[64], b[64], src[64], dst[64];
        // Returns its buffer so that it can stand directly among the arguments of logf; a null
        // rectangle, which means the whole area in SDL, is shown as NULL.
        auto rect = [](const SDL_Rect* r, char* out, std::size_t size) {
            if (r)
                std::snprintf(out, size, "%d %d %d %d", r->x, r->y, r->w, r->h);
            else
                std::snprintf(out, size, "NULL");
            return out;
        };
        logf("SDL_RenderCopy %s %s %s %s -> 0", name(renderer, a, sizeof a),
             name(texture, b, sizeof b), rect(source, src, sizeof src),
             rect(target, dst, sizeof dst));
        fakesdl_enter("SDL_RenderCopy");
        return 0;
    }
};

template <> struct Behaviour<&SDL_DestroyTexture> {
    static void call(SDL_Texture* texture) {
        char buffer[64];
        logf("SDL_DestroyTexture %s", name(texture, buffer, sizeof buffer));
        fakesdl_enter("SDL_DestroyTexture");
    }
};

template <> struct Behaviour<&SDL_RenderPresent> {
    static void call(SDL_Renderer* renderer) {
        char buffer[64];
        logf("SDL_RenderPresent %s", name(renderer, buffer, sizeof buffer));
        fakesdl_enter("SDL_RenderPresent");
#ifdef FAKESDL_UNRESOLVED
        // Bound lazily, this library would open and then end the game at its first present.
        fakesdl_provided_by_nothing();
#endif
    }
};

template <> struct Behaviour<&SDL_DestroyRenderer> {
    static void call(SDL_Renderer* renderer) {
        char buffer[64];
        logf("SDL_DestroyRenderer %s", name(renderer, buffer, sizeof buffer));
        fakesdl_enter("SDL_DestroyRenderer");
    }
};

template <> struct Behaviour<&SDL_DestroyWindow> {
    static void call(SDL_Window* window) {
        char buffer[64];
        logf("SDL_DestroyWindow %s", name(window, buffer, sizeof buffer));
        fakesdl_enter("SDL_DestroyWindow");
    }
};

template <> struct Behaviour<&SDL_Quit> {
    static void call() {
        logf("SDL_Quit");
        // Closes the descriptor only if SDL_Init opened one. Resetting it to -1 keeps a second
        // SDL_Quit from closing a number that has since been given to another file.
        if (displayFd >= 0)
            ::close(displayFd);
        displayFd = -1;
        fakesdl_enter("SDL_Quit");
    }
};

} // namespace

// Stands after the Behaviour specialisations, because a template must be specialised before the
// first use that would instantiate it.
RALLO_SDL_FUNCTIONS(RALLO_STAND_IN_SDL)
