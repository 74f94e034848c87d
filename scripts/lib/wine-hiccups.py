#!/usr/bin/env python3
"""Names the failed tests of a ctest JUnit file that Wine itself failed.

Wine now and then fails to start a test program, or crashes in its own code
while a program that passed ends. Only those may run once more: a test whose
own checks failed, or that crashed before its summary, is a fault of ours.

    wine-hiccups.py results.xml

Prints a ctest regular expression for each such test, one a line, and exits 0
when every failed test is one of them, 1 otherwise.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# Wine's loader and run-time speak in lines of their own.
WINE_LINE = re.compile(r"^(wine: |wineserver: |ShellExecuteEx failed)", re.MULTILINE)
WINE_CRASH = re.compile(r"^wine: Unhandled ", re.MULTILINE)
# GoogleTest's lines: the program started, all its checks passed, one failed.
STARTED = re.compile(r"^\[==========\] Running ", re.MULTILINE)
PASSED = re.compile(r"^\[  PASSED  \] ", re.MULTILINE)
FAILED = re.compile(r"^\[  FAILED  \] ", re.MULTILINE)


def wine_failed(output: str) -> bool:
    if not WINE_LINE.search(output):
        return False
    if not STARTED.search(output):
        return True  # never started: nothing of ours ran
    # Ended in a crash after every check passed.
    return bool(WINE_CRASH.search(output) and PASSED.search(output)
                and not FAILED.search(output))


def exact(name: str) -> str:
    """The test's name as a regular expression CMake reads."""
    return "^" + re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", name) + "$"


def main(path: str) -> int:
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        # ctest stopped before writing its results: nothing to run again.
        print(f"wine-hiccups: no test results to read ({error})", file=sys.stderr)
        return 1
    ours = 0
    for case in root.iter("testcase"):
        if case.get("status") != "fail" and case.find("failure") is None:
            continue
        if wine_failed(case.findtext("system-out") or ""):
            print(exact(case.get("name", "")))
        else:
            ours += 1
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
