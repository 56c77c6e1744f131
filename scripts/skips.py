#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
"""Names every test that a CTest JUnit report marks skipped, with the reason it gave.

A reason is read only from the explicit skip lines: GoogleTest's "FILE:LINE: Skipped" and the
message lines after it, up to "[  SKIPPED ]", and the shell checks' "SKIP: reason".
  skips.py JUNIT_FILE      prints "skipped NAME: REASON" lines; exits 0
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIPPED = re.compile(r"^\S+:\d+: Skipped$")
GTEST_END = re.compile(r"^\[  SKIPPED \]")
SHELL_SKIP = re.compile(r"^SKIP: (.*)$")


def reasons(output):
    """The reasons a test's output gives for its skip, in order."""
    found = []
    message = None
    for line in output.splitlines():
        if message is not None:
            if GTEST_END.match(line):
                found.append(" ".join(message).strip())
                message = None
            else:
                message.append(line.strip())
        elif GTEST_SKIPPED.match(line):
            message = []
        elif match := SHELL_SKIP.match(line):
            found.append(match.group(1).strip())
    if message:
        found.append(" ".join(message).strip())
    return [reason for reason in found if reason]


def main(path):
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.get("status") not in ("notrun", "skipped") and case.find("skipped") is None:
            continue
        output = case.findtext("system-out") or ""
        why = "; ".join(reasons(output)) or "(no skip line in its output)"
        print(f"skipped {case.get('name')}: {why}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
