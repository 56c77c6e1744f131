#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
"""Names every test of a CTest JUnit report that did not run to its end, and why.

A test that skipped itself is "skipped NAME: REASON", the reason read only from its explicit
skip lines: GoogleTest's "FILE:LINE: Skipped" and the message lines after it, up to
"[  SKIPPED ]", and the shell checks' "SKIP: reason". A test that ctest never started is
"not run NAME: WHY": for a fixture whose set-up failed, the fixture's name, from the fixtures
file that configure writes (lines "TEST setup FIXTURE" and "TEST requires FIXTURE").
  skips.py [--if-present] JUNIT_FILE [FIXTURES_FILE] [--log LOG]
prints those lines and exits 0; with --if-present, a missing JUNIT_FILE prints nothing. A run
without a JUnit report (a plain ctest, with no --output-junit) is read from ctest's own log of
it, LOG, instead, when that exists: each test that passed there but gave a skip line (ctest
logs a skip as passed) is "skipped NAME: REASON".
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIPPED = re.compile(r"^\S+:\d+: Skipped$")
GTEST_END = re.compile(r"^\[  SKIPPED \]")
SHELL_SKIP = re.compile(r"^SKIP: (.*)$")
# What ctest writes for a test it did not start because a fixture's set-up test failed.
FAILED_SETUP = re.compile(r"^Failed test dependencies: (.*)$", re.MULTILINE)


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


def read_fixtures(path):
    """{test: fixtures it sets up} and {test: fixtures it requires}, each a list in order."""
    setup, required = {}, {}
    if path:
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                words = line.split()
                if len(words) == 3 and not line.startswith("#"):
                    test, kind, fixture = words
                    {"setup": setup, "requires": required}[kind].setdefault(test, []).append(fixture)
    return setup, required


def failed_fixtures(name, failed_tests, setup, required):
    """The fixtures a test needed that the failed tests were to set up, in the order named."""
    needed = []
    for test in failed_tests:
        fixtures = [f for f in setup.get(test, []) if f in required.get(name, [f])]
        # A set-up test that the fixtures file does not know stands for its fixtures itself.
        for fixture in fixtures or [f"what {test} sets up"]:
            if fixture not in needed:
                needed.append(fixture)
    return needed


def report(case, setup, required):
    """The line for one test case, or None when it ran to its end."""
    skipped = case.find("skipped")
    if case.get("status") not in ("notrun", "skipped") and skipped is None:
        return None
    name = case.get("name")
    output = case.findtext("system-out") or ""
    message = "" if skipped is None else skipped.get("message", "")
    # ctest's messages for a test that skipped itself: SKIP_RETURN_CODE=N and
    # SKIP_REGULAR_EXPRESSION_MATCHED.
    if message.startswith("SKIP_") or not message:
        why = "; ".join(reasons(output)) or "(no skip line in its output)"
        return f"skipped {name}: {why}"
    if match := FAILED_SETUP.search(output):
        needed = failed_fixtures(name, match.group(1).split(), setup, required)
        return f"not run {name}: it needs {' and '.join(needed)}, which failed"
    first = output.strip().splitlines()
    return f"not run {name}: {first[0] if first else message}"


# ctest's log of a run: each test's block, from "N/M Test: NAME" to its "Test Passed." or other
# end, its output between "Output:" and "<end of output>".
LOG_TEST = re.compile(
    r"^\d+/\d+ Test: (?P<name>.+?)\n.*?^Output:\n-+\n(?P<output>.*?)^<end of output>\n"
    r".*?^Test (?P<status>[A-Z][a-z]+)\.$", re.MULTILINE | re.DOTALL)


def log_skips(path):
    """The lines for the tests of ctest's log that skipped, in its order."""
    with open(path, encoding="utf-8", errors="replace") as log:
        text = log.read()
    for match in LOG_TEST.finditer(text):
        found = reasons(match.group("output"))
        if match.group("status") == "Passed" and found:
            yield f"skipped {match.group('name')}: {'; '.join(found)}"


def main(args):
    log = None
    if "--log" in args[:-1]:
        at = args.index("--log")
        log = args[at + 1]
        args = args[:at] + args[at + 2:]
    present_only = args[:1] == ["--if-present"]
    if present_only:
        args = args[1:]
    if not 1 <= len(args) <= 2:
        sys.exit(__doc__)
    if present_only and not os.path.exists(args[0]):
        if log and os.path.exists(log):
            for line in log_skips(log):
                print(line)
        return
    setup, required = read_fixtures(args[1] if len(args) == 2 else None)
    for case in ElementTree.parse(args[0]).getroot().iter("testcase"):
        if line := report(case, setup, required):
            print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
