# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
"""Stands in for the ends of displays that the launcher looks for, none of them a server.

Usage: fake_displays.py WAYLAND_SOCKET

Binds the Wayland socket at the path given; an X display reachable only as ssh -X forwards
one, on TCP port 6000+N of this machine; and one reachable only by its abstract socket
"@/tmp/.X11-unix/XN", with no file in /tmp/.X11-unix. Then finds a display number with none
of these ends. Prints "TCP ABSTRACT DEAD", the three numbers, and waits until it is killed.
"""

import os
import signal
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
    wayland = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    wayland.bind(sys.argv[1])
    wayland.listen(1)

    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp_number = free_x_number(set())
    tcp.bind(("127.0.0.1", 6000 + tcp_number))
    tcp.listen(4)

    abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    abstract_number = free_x_number({tcp_number})
    abstract.bind(f"\0/tmp/.X11-unix/X{abstract_number}")
    abstract.listen(1)

    dead_number = free_x_number({tcp_number, abstract_number})
    print(tcp_number, abstract_number, dead_number, flush=True)
    signal.pause()


main()
