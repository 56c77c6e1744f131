# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

"""The benchmark's baseline program calls the same SDL2 and SDL2_ttf functions as the game, so
that the game's cost over it is the game's own code: a call that one makes and the other does
not is named.

    baseline_calls.py SOURCE_DIR

Reads the lists of src/sdl.hpp, the calls of the game's sources in src/ (src/sdl.cpp, which
binds every function of the lists, aside) and those of bench/baseline.cpp."""

import pathlib
import re
import sys

LIST = re.compile(r"^\s*X\((\w+),", re.MULTILINE)
# The game calls through a traced slot, RALLO_TRACED(sdl.NAME)(...); the baseline directly.
GAME_CALL = re.compile(r"(?<![\w.])(sdl|ttf)\.(\w+)\s*\)\s*\(")
BASELINE_CALL = re.compile(r"(?<![\w.])(sdl|ttf)\.(\w+)\s*\(")
PREFIX = {"sdl": "SDL_", "ttf": "TTF_"}


def code_of(text):
    """The text without its comments and string literals."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.DOTALL)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"//[^\n]*", "", text)


def calls(paths, pattern):
    return {PREFIX[m.group(1)] + m.group(2) for path in paths for m in pattern.finditer(code_of(path.read_text()))}


def main(source):
    root = pathlib.Path(source)
    header = code_of((root / "src/sdl.hpp").read_text())
    sdl_list, ttf_list = header.split("#define RALLO_TTF_FUNCTIONS", 1)
    listed = {"SDL_" + n for n in LIST.findall(sdl_list)} | {"TTF_" + n for n in LIST.findall(ttf_list)}
    sources = [p for p in sorted((root / "src").rglob("*.cpp")) if p.name != "sdl.cpp"]
    game = calls(sources, GAME_CALL)
    baseline = calls([root / "bench/baseline.cpp"], BASELINE_CALL)
    faults = [f"{name}: the game calls it, and bench/baseline.cpp does not" for name in sorted(game - baseline)]
    faults += [f"{name}: bench/baseline.cpp calls it, and the game does not" for name in sorted(baseline - game)]
    faults += [f"{name}: called, and not in the lists of src/sdl.hpp" for name in sorted((game | baseline) - listed)]
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"the game and bench/baseline.cpp call the same {len(game)} of the {len(listed)} listed functions")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
