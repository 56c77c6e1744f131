// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Preloaded into the game so that the stand-in SDL can make memory run out at a chosen call:
// until fakesdl_oom_arm runs, malloc is glibc's own.
#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

volatile bool exhausted = false;

} // namespace

extern "C" {

__attribute__((visibility("default"))) void fakesdl_oom_arm() {
    exhausted = true;
}

__attribute__((visibility("default"))) void* malloc(std::size_t size) noexcept {
    if (exhausted) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

} // extern "C"
