// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// Stands in for SDL 3 in the process, where sdl2-compat, which loads it along with itself,
// brings it: the stand-in of sdl2-compat needs this library by its name, libSDL3.so.0. The
// game only asks whether it is there, so it holds nothing.
