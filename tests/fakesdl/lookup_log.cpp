// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Preloaded into the game to log every name it looks up with dlsym, in order, as a note
// "-- dlsym NAME" in the stand-in's log (FAKESDL_LOG), before handing the lookup on to the
// loader's own dlsym.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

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

void note(const char* name) {
    const char* path = std::getenv("FAKESDL_LOG");
    if (path == nullptr)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[256] = "-- dlsym ";
    std::strncat(line, name, sizeof line - std::strlen(line) - 2);
    std::strcat(line, "\n");
    // One write on an O_APPEND descriptor, like the stand-in's own lines.
    const ssize_t ignored = ::write(fd, line, std::strlen(line));
    static_cast<void>(ignored);
    ::close(fd);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(void* handle,
                                                              const char* name) noexcept {
    note(name);
    return loaderDlsym()(handle, name);
}
