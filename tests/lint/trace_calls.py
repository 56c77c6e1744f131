# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

"""Every call that a routine with a trace record makes to another such routine, or to SDL
through the `sdl` and `ttf` slots, goes through RALLO_TRACED, so that a report names the
line of the call in progress; and what RALLO_TRACED calls has a record of its own.

    trace_calls.py SOURCE_DIR

Reads src/ of SOURCE_DIR and prints each fault as FILE:LINE: TEXT."""

import pathlib
import re
import sys

DEFINITION_START = re.compile(r"^(?!#|//|namespace|}|extern|struct|class|using|static_assert)\S")
NAME_BEFORE_PARAMETERS = re.compile(r"([A-Za-z_]\w*)\s*\(")
PARAMETERS_END = re.compile(r"\)\s*(?:(?:const|noexcept|override|final)\s*)*(?:->[^{]*)?$")


def code_of(line):
    """The line without its string and character literals and its comment."""
    line = re.sub(r'R"\((.*?)\)"', '""', line)
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return line.split("//", 1)[0]


def functions(path):
    """Each function defined at the top level of a namespace: its name, and its body as
    (line number, code) pairs."""
    lines = [code_of(line) for line in path.read_text().splitlines()]
    i = 0
    while i < len(lines):
        if not DEFINITION_START.match(lines[i]) or "(" not in lines[i]:
            i += 1
            continue
        signature = lines[i]
        j = i
        while not signature.rstrip().endswith("{") and ";" not in signature and j + 1 < len(lines):
            j += 1
            signature += " " + lines[j]
        head = signature.split("{", 1)[0]
        # A declaration, or a variable with a braced initialiser: no parameter list before the brace.
        if ";" in head or not PARAMETERS_END.search(head):
            i = j + 1
            continue
        names = NAME_BEFORE_PARAMETERS.findall(signature.split("(", 1)[0] + "(")
        end = j + 1
        while end < len(lines) and lines[end] != "}":
            end += 1
        yield names[-1], [(n + 1, lines[n]) for n in range(j + 1, end)]
        i = end + 1


def main(source):
    files = sorted((pathlib.Path(source) / "src").rglob("*.[ch]pp"))
    found = {path: list(functions(path)) for path in files}
    traced = {
        name
        for bodies in found.values()
        for name, body in bodies
        if any("RALLO_TRACE(" in code for _, code in body)
    }
    # A direct call: the name followed by its arguments, not as RALLO_TRACED(name)(...).
    callee = "|".join(sorted(traced | {r"(?:sdl|ttf)\.\w+"}, key=len, reverse=True))
    direct = re.compile(r"(?<![\w.:])(?:rallo::)?(" + callee + r")\s*\(")
    # A traced call to a routine that has lost its record, which the report then leaves out.
    wrapped = re.compile(r"RALLO_TRACED\((?:rallo::)?([\w.]+)\)")
    slot = re.compile(r"(?:sdl|ttf)\.\w+$")
    faults = []
    for path, bodies in found.items():
        for name, body in bodies:
            if not any("RALLO_TRACE(" in code for _, code in body):
                continue
            for number, code in body:
                where = f"{path.relative_to(source)}:{number}:"
                for call in direct.finditer(code):
                    faults.append(f"{where} {call.group(1)} in {name}")
                for call in wrapped.finditer(code):
                    if call.group(1) not in traced and not slot.match(call.group(1)):
                        faults.append(f"{where} {call.group(1)}, called from {name}, has no record")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} calls that keep no trace line or reach no record")
        return 1
    print(f"{len(traced)} traced routines in {len(files)} files; every call among them is traced")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
