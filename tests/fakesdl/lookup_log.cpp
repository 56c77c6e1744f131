// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Preloaded into the game to log every name it looks up with dlsym, in order, as a note
// "-- dlsym NAME" in the stand-in's log (FAKESDL_LOG), before handing the lookup on to the
// loader's own dlsym.
#include "preload_log.hpp"

#include <cstring>
#include <dlfcn.h>

namespace {

using Dlsym = void* (*)(void*, const char*);

Dlsym loaderDlsym() {
    static Dlsym real = [] {
        // The current version first; older glibc only has the first one of its architecture.
        const char* const versions[] = {"GLIBC_2.34", "GLIBC_2.2.5", "GLIBC_2.17"};
        for (const char* version : versions)
            if (void* found = dlvsym(RTLD_NEXT, "dlsym", version))
                return reinterpret_cast<Dlsym>(found);
        return Dlsym{};
    }();
    return real;
}

void noteLookup(const char* name) {
    char line[256] = "-- dlsym ";
    std::strncat(line, name, sizeof line - std::strlen(line) - 2);
    std::strcat(line, "\n");
    preload::note(line, std::strlen(line));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(void* handle,
                                                              const char* name) noexcept {
    noteLookup(name);
    return loaderDlsym()(handle, name);
}
