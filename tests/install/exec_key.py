#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
"""Reads the Exec key of a desktop entry strictly, by the desktop entry format's own rules.

GLib forgives much that the format forbids and other menus refuse (an unquoted reserved
character, an unescaped $ in quotes); this reads the value as a string (its escapes \\s, \\n,
\\t, \\r and \\\\ undone, no other), then the quoting (an argument with a reserved character in
double quotes, in which ", `, $ and \\ are escaped), then the field codes (%% a literal %, the
codes of files and URLs expanding to nothing here, any other % a fault).
  exec_key.py ENTRY
prints the program and its arguments, each ended by a NUL, or says what is wrong and exits 1.
"""
import sys

RESERVED = set(" \t\n\"'\\><~|&;$*?#()`")
STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
# Field codes that stand for files, URLs, the icon, the name or the entry: with none given they
# expand to nothing, or are not what the launcher's path may hold.
FIELD_CODES = set("fFuUick")


def value(raw):
    """The string value, its escapes undone."""
    out, i = [], 0
    while i < len(raw):
        if raw[i] == "\\":
            if i + 1 >= len(raw) or raw[i + 1] not in STRING_ESCAPES:
                raise ValueError(f"an escape that strings do not have at {i}: {raw!r}")
            out.append(STRING_ESCAPES[raw[i + 1]])
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return "".join(out)


def arguments(text):
    """The arguments, their quoting undone, each with its field codes still in it."""
    found, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        argument = []
        if text[i] == '"':
            i += 1
            while True:
                if i >= len(text):
                    raise ValueError(f"a quote that is not closed: {text!r}")
                c = text[i]
                if c == "\\":
                    if i + 1 >= len(text) or text[i + 1] not in '"`$\\':
                        raise ValueError(f"a backslash in quotes before {text[i + 1:i + 2]!r}: {text!r}")
                    argument.append(text[i + 1])
                    i += 2
                elif c == '"':
                    i += 1
                    break
                elif c in "`$":
                    raise ValueError(f"{c!r} in quotes without its backslash: {text!r}")
                else:
                    argument.append(c)
                    i += 1
            if i < len(text) and text[i] != " ":
                raise ValueError(f"a quoted argument that runs on after its quote: {text!r}")
        else:
            while i < len(text) and text[i] != " ":
                if text[i] in RESERVED:
                    raise ValueError(f"the reserved character {text[i]!r} outside quotes: {text!r}")
                argument.append(text[i])
                i += 1
        found.append("".join(argument))
    return found


def expanded(argument):
    """The argument with its field codes expanded, with no files, URLs or icon given."""
    out, i = [], 0
    while i < len(argument):
        if argument[i] != "%":
            out.append(argument[i])
            i += 1
            continue
        code = argument[i + 1:i + 2]
        if code == "%":
            out.append("%")
        elif code not in FIELD_CODES:
            raise ValueError(f"a % that is no field code: {argument!r}")
        i += 2
    return "".join(out)


def main(path):
    with open(path, "rb") as entry:
        lines = entry.read().decode("utf-8").split("\n")
    execs = [line[len("Exec="):] for line in lines if line.startswith("Exec=")]
    if len(execs) != 1:
        sys.exit(f"{path}: {len(execs)} Exec keys")
    try:
        argv = [expanded(argument) for argument in arguments(value(execs[0]))]
    except ValueError as fault:
        sys.exit(f"{path}: Exec: {fault}")
    sys.stdout.write("".join(f"{argument}\0" for argument in argv))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
