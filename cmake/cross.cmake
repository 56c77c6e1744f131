# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Linux on another Debian architecture, cross-built with Debian's g++-TRIPLET: RALLO_ARCH names
# it (arm64, armhf, armel, s390x, ppc64el, riscv64). The target's libraries and headers are
# Debian's multiarch packages of that architecture (dpkg --add-architecture, in a throwaway
# root), so the build root is also the target's: no sysroot. The target's programs (tests, test
# discovery) run under user-mode qemu.
set(CMAKE_SYSTEM_NAME Linux)

# Debian architecture; GNU triplet; CMAKE_SYSTEM_PROCESSOR as uname -m names it; qemu's name.
set(rallo_cross_targets
    "arm64|aarch64-linux-gnu|aarch64|aarch64"
    "armhf|arm-linux-gnueabihf|armv7l|arm"
    "armel|arm-linux-gnueabi|armv5tel|arm"
    "s390x|s390x-linux-gnu|s390x|s390x"
    "ppc64el|powerpc64le-linux-gnu|ppc64le|ppc64le"
    "riscv64|riscv64-linux-gnu|riscv64|riscv64")
# The variable reaches the checks that CMake compiles in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RALLO_ARCH)
set(rallo_cross_known "")
foreach(target IN LISTS rallo_cross_targets)
  string(REPLACE "|" ";" fields "${target}")
  list(GET fields 0 arch)
  list(APPEND rallo_cross_known ${arch})
  if(arch STREQUAL "${RALLO_ARCH}")
    list(GET fields 1 triplet)
    list(GET fields 2 processor)
    list(GET fields 3 qemu)
  endif()
endforeach()
if(NOT triplet)
  message(FATAL_ERROR "RALLO_ARCH is \"${RALLO_ARCH}\": cross builds are for ${rallo_cross_known}")
endif()

set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# Named outright: strip and objcopy also make the stripped program and its debug symbols.
set(CMAKE_STRIP ${triplet}-strip CACHE FILEPATH "strip for the target")
set(CMAKE_OBJCOPY ${triplet}-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_OBJDUMP ${triplet}-objdump CACHE FILEPATH "objdump for the target")
set(CMAKE_READELF ${triplet}-readelf CACHE FILEPATH "readelf for the target")

find_program(RALLO_QEMU qemu-${qemu}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${RALLO_QEMU})

# Tools are the host's; headers and libraries come from the target's multiarch folders,
# which CMake searches by CMAKE_LIBRARY_ARCHITECTURE.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
