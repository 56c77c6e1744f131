// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Preloaded into the game to note every write(2) to standard error as "-- write 2 BYTES" in the
// stand-in's log (FAKESDL_LOG), before the write itself is made. It may run inside a signal
// handler, so it keeps to system calls and formats the number by hand.
#include "preload_log.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace {

void noteWrite(std::size_t size) {
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    char line[64] = "-- write 2 ";
    std::size_t length = std::strlen(line);
    while (count > 0)
        line[length++] = digits[--count];
    line[length++] = '\n';
    preload::note(line, length);
}

} // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data,
                                                                std::size_t size) {
    if (fd == STDERR_FILENO) {
        const int saved = errno;
        noteWrite(size);
        errno = saved;
    }
    return preload::systemWrite(fd, data, size);
}
