# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# 64-bit Arm Linux, cross-built with Debian's g++-aarch64-linux-gnu. The target's libraries and
# headers are Debian's arm64 multiarch packages installed on this machine (dpkg
# --add-architecture arm64), so the host root is also the target's: no sysroot. The target's
# programs (tests, test discovery) run under user-mode qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Named outright: strip and objcopy also make the stripped program and its debug symbols.
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "strip for the target")
set(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_OBJDUMP aarch64-linux-gnu-objdump CACHE FILEPATH "objdump for the target")
set(CMAKE_READELF aarch64-linux-gnu-readelf CACHE FILEPATH "readelf for the target")

find_program(RALLO_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${RALLO_QEMU_AARCH64})

# Tools are the host's; headers and libraries come from the target's multiarch folders,
# which CMake searches by CMAKE_LIBRARY_ARCHITECTURE.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
