# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
"""Stands in for what is left of displays, none of them a server.

Usage: fake_displays.py RUNTIME_DIR

In RUNTIME_DIR: "wayland-rallo-left", the socket file of a compositor that was killed (bound,
then closed, so a connection is refused), and "wayland-rallo", a socket that takes
connections and never answers, open to all but writable only by its owner (mode 0755). Then an
X display number whose TCP port on this machine accepts each connection and closes it at once,
and two with no end at all: one to stay so, and one for a server that the caller starts and
kills. Prints "CLOSING DEAD SPARE", the three numbers, and serves the port until it is killed.
The numbers are 100 and over, far from those that servers picking the first free one take.
"""

import os
import socket
import sys

FIRST, LAST = 100, 999


def free_x_number(taken):
    """A display number that nothing on this machine answers at, as file, abstract or TCP."""
    with open("/proc/net/unix", encoding="ascii", errors="replace") as table:
        listed = table.read()
    for number in range(FIRST, LAST):
        path = f"/tmp/.X11-unix/X{number}"
        if number in taken or os.path.exists(path) or f" @{path}\n" in listed:
            continue
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind(("127.0.0.1", 6000 + number))
        except OSError:
            continue
        finally:
            probe.close()
        return number
    sys.exit(f"no free X display number from {FIRST} to {LAST}")


def main():
    runtime = sys.argv[1]
    left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    left.bind(os.path.join(runtime, "wayland-rallo-left"))
    left.close()

    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent_path = os.path.join(runtime, "wayland-rallo")
    silent.bind(silent_path)
    os.chmod(silent_path, 0o755)
    silent.listen(4)

    closing = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closing_number = free_x_number(set())
    closing.bind(("127.0.0.1", 6000 + closing_number))
    closing.listen(4)

    dead_number = free_x_number({closing_number})
    spare_number = free_x_number({closing_number, dead_number})
    print(closing_number, dead_number, spare_number, flush=True)
    while True:
        connection, _ = closing.accept()
        connection.close()


main()
