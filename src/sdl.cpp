// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

#include "sdl.hpp"

#include "trace.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace rallo {

SdlFunctions sdl{};
TtfFunctions ttf{};

namespace {

struct LibraryNames {
    const char* pattern; // how a report names the library
    const std::array<const char*, 4>& files;
};

constexpr LibraryNames sdlNames{"libSDL2(|-2.0).so(|.0)", sdlFiles};
constexpr LibraryNames ttfNames{"libSDL2_ttf(|-2.0).so(|.0)", ttfFiles};

// The libraries opened at run time, declared for packaging tools in the ELF dlopen
// metadata note: owner "FDO", type 0x407c0c0a, a JSON array as the descriptor.
#define RALLO_DLOPEN_JSON                                                                          \
    R"([{"feature":"sdl2","description":"Window, renderer, keyboard and timing",)"                 \
    R"("priority":"required","soname":["libSDL2-2.0.so.0"]},)"                                     \
    R"({"feature":"sdl2-ttf","description":"The score text",)"                                     \
    R"("priority":"required","soname":["libSDL2_ttf-2.0.so.0"]}])"

struct DlopenNote {
    std::uint32_t nameSize;
    std::uint32_t descriptionSize;
    std::uint32_t type;
    char name[4];
    alignas(4) char description[sizeof RALLO_DLOPEN_JSON];
};

[[gnu::used, gnu::section(".note.dlopen")]] alignas(4) constexpr DlopenNote dlopenNote{
    4, sizeof RALLO_DLOPEN_JSON, 0x407c0c0a, "FDO", RALLO_DLOPEN_JSON};

// The handle stays open for the whole run.
void* open(const LibraryNames& names) {
    for (const char* file : names.files) {
        if (void* handle = dlopen(file, RTLD_NOW))
            return handle;
#ifdef RALLO_DEBUG_DLOPEN
        std::fprintf(stderr, "%s\n", dlerror());
#endif
    }
    reportLoadFailure(names.pattern);
    std::exit(1);
}

template <typename Function> void import(void* library, const char* name, Function& slot) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        reportImportFailure(name);
        std::exit(1);
    }
    slot = reinterpret_cast<Function>(symbol);
}

} // namespace

// Binding runs before the game's first routine, so it stays out of the call trace.
void bindLibraries() {
    void* library = open(sdlNames);
#define RALLO_IMPORT_SDL(name, ...) import(library, "SDL_" #name, sdl.name);
#define RALLO_IMPORT_TTF(name, ...) import(library, "TTF_" #name, ttf.name);
    RALLO_SDL_FUNCTIONS(RALLO_IMPORT_SDL)

    library = open(ttfNames);
    RALLO_TTF_FUNCTIONS(RALLO_IMPORT_TTF)
#undef RALLO_IMPORT_SDL
#undef RALLO_IMPORT_TTF
}

const char* windowDrivers(NamedDisplays named, bool sdl3) {
    if (named.x11 && !named.wayland)
        return "x11";
    if (named.wayland && !named.x11)
        return "wayland";
    return sdl3 ? nullptr : "x11,wayland";
}

namespace {

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

} // namespace

void nameWindowDrivers() {
    if (named("SDL_VIDEODRIVER"))
        return;
    // sdl2-compat opens SDL 3 as it is loaded itself, so SDL 3 is in the process by now.
    bool sdl3 = false;
    if (void* library = dlopen("libSDL3.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        static_cast<void>(dlclose(library));
        sdl3 = true;
    }
    const char* drivers = windowDrivers(
        {.x11 = named("DISPLAY"), .wayland = named("WAYLAND_DISPLAY") || named("WAYLAND_SOCKET")},
        sdl3);
    // Should it fail, SDL keeps its own list, and the game runs as it did before.
    if (drivers != nullptr)
        static_cast<void>(setenv("SDL_VIDEODRIVER", drivers, 1));
}

Input toInput(std::int32_t scancode) {
    RALLO_TRACE("toInput");
    switch (scancode) {
    case SDL_SCANCODE_UP:
        return Input::Up;
    case SDL_SCANCODE_DOWN:
        return Input::Down;
    default:
        return Input::None;
    }
}

const SDL_KeyboardEvent& keyboardEvent(const SDL_Event& event) {
    RALLO_TRACE("keyboardEvent");
    // The macro negates the condition whole, and a failure quotes it as written: no way of
    // writing it obeys the De Morgan rewrite that clang-tidy offers for that negation.
    // NOLINTNEXTLINE(readability-simplify-boolean-expr)
    RALLO_ASSERT(event.type == SDL_KEYDOWN || event.type == SDL_KEYUP);
    return event.key;
}

} // namespace rallo
