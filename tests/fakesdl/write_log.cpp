// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Preloaded into the game to note every write(2) to standard error as "-- write 2 BYTES" in the
// stand-in's log (FAKESDL_LOG), before the write itself is made. It may run inside a signal
// handler, so it keeps to system calls and formats the number by hand.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

ssize_t systemWrite(int fd, const void* data, std::size_t size) {
    return ::syscall(SYS_write, fd, data, size);
}

void note(std::size_t size) {
    const char* path = std::getenv("FAKESDL_LOG");
    if (path == nullptr)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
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
    // One write on an O_APPEND descriptor, like the stand-in's own lines.
    static_cast<void>(systemWrite(fd, line, length));
    ::close(fd);
}

} // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data,
                                                                std::size_t size) {
    if (fd == STDERR_FILENO) {
        const int saved = errno;
        note(size);
        errno = saved;
    }
    return systemWrite(fd, data, size);
}
