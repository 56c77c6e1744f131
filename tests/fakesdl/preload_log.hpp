// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// How a preloaded library adds a note to the stand-in's log (FAKESDL_LOG).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace preload {

// write(2) itself, past any write() a preloaded library puts in front of it.
inline ssize_t systemWrite(int fd, const void* data, std::size_t size) {
    return ::syscall(SYS_write, fd, data, size);
}

// Appends `line`, which ends in a line feed, in one write on an O_APPEND descriptor, like the
// stand-in's own lines. System calls and getenv alone, nothing that allocates or locks: it may
// run inside a signal handler.
inline void note(const char* line, std::size_t length) {
    const char* path = std::getenv("FAKESDL_LOG");
    if (path == nullptr)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    static_cast<void>(systemWrite(fd, line, length));
    ::close(fd);
}

} // namespace preload
