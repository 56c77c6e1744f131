// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// libSDL2.so in front of the real SDL2: every call is handed on unchanged, and the library
// ends the run after a set number of presented frames by reporting SDL_QUIT from then on.
//
//   RALLO_BENCH_FRAMES  frames to present before SDL_QUIT (default 600)
//   RALLO_BENCH_REPORT  file that receives "key value" lines: the renderer's name, the
//                       CLOCK_MONOTONIC time and the process CPU time of the first present,
//                       and the number of presents when the library is unloaded
//   RALLO_BENCH_REAL_SDL the real library (default: the last name the game tries, the runtime
//                       package's, which the loader finds past this folder's libSDL2.so)
#include "stand_in.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The real library's SDL_NAME, for a Function of &SDL_NAME.
template <auto Function> decltype(Function) real = nullptr;
decltype(&SDL_GetRendererInfo) realGetRendererInfo = nullptr;
long frameLimit = 600;
long presents = 0;
const char* reportPath = nullptr;

[[noreturn]] void die(const char* what, const char* detail) {
    std::fprintf(stderr, "forward_sdl: %s: %s\n", what, detail != nullptr ? detail : "");
    std::_Exit(125);
}

template <typename Function> void bind(void* library, const char* name, Function& slot) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        die("missing function", name);
    slot = reinterpret_cast<Function>(symbol);
}

// One write per line on an O_APPEND descriptor, so the runner never sees half a line.
__attribute__((format(printf, 1, 2))) void report(const char* format, ...) {
    if (reportPath == nullptr)
        return;
    char line[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length <= 0)
        return;
    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const auto size = static_cast<std::size_t>(length) < sizeof line
                          ? static_cast<std::size_t>(length)
                          : sizeof line - 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, line, size);
    ::close(fd);
}

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t nanoseconds(const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
}

__attribute__((constructor)) void load() {
    const char* path = std::getenv("RALLO_BENCH_REAL_SDL");
    void* library =
        dlopen(path != nullptr && *path != '\0' ? path : rallo::sdlFiles.back(), RTLD_NOW);
    if (library == nullptr)
        die("cannot open the real SDL2", dlerror());
#define RALLO_BIND_SDL(name, ...) bind(library, "SDL_" #name, real<&SDL_##name>);
    RALLO_SDL_FUNCTIONS(RALLO_BIND_SDL)
#undef RALLO_BIND_SDL
    bind(library, "SDL_GetRendererInfo", realGetRendererInfo);
    if (const char* frames = std::getenv("RALLO_BENCH_FRAMES");
        frames != nullptr && *frames != '\0')
        frameLimit = std::strtol(frames, nullptr, 10);
    if (const char* file = std::getenv("RALLO_BENCH_REPORT"); file != nullptr && *file != '\0')
        reportPath = file;
}

__attribute__((destructor)) void unload() {
    report("presents %ld\n", presents);
}

// Every function of the game's list that nothing below names is handed on unchanged.
template <auto Function> struct Behaviour {
    template <typename... Arguments> static standin::Result<Function> call(Arguments... arguments) {
        return real<Function>(arguments...);
    }
};

template <> struct Behaviour<&SDL_CreateRenderer> {
    static SDL_Renderer* call(SDL_Window* window, int index, Uint32 flags) {
        SDL_Renderer* renderer = real<&SDL_CreateRenderer>(window, index, flags);
        SDL_RendererInfo info{};
        if (renderer != nullptr && realGetRendererInfo(renderer, &info) == 0)
            report("renderer %s flags %u\n", info.name, info.flags);
        return renderer;
    }
};

template <> struct Behaviour<&SDL_PollEvent> {
    static int call(SDL_Event* event) {
        if (presents < frameLimit)
            return real<&SDL_PollEvent>(event);
        if (event != nullptr) {
            std::memset(event, 0, sizeof *event);
            event->type = SDL_QUIT;
        }
        return 1;
    }
};

template <> struct Behaviour<&SDL_RenderPresent> {
    static void call(SDL_Renderer* renderer) {
        // Taken as the frame is handed over, before the wait for the retrace.
        if (presents == 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            report(
                "first_present_ns %lld\nfirst_present_cpu_ns %lld\n",
                static_cast<long long>(nanoseconds(now)),
                static_cast<long long>(nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime)));
        }
        ++presents;
        real<&SDL_RenderPresent>(renderer);
    }
};

} // namespace

RALLO_SDL_FUNCTIONS(RALLO_STAND_IN_SDL)
