#!/usr/bin/env python3
"""Tells, from CTest's JUnit file of one run, whether every failed test failed
only because Wine itself could not start a process.

Usage: wine-start-failures.py <junit.xml>
Prints a CTest regular expression that names exactly those tests and exits 0
when every failure is of that kind; exits 1 (naming the other failures on
standard error) when any test failed for a reason of its own, and 2 when
nothing failed or the file cannot be read.

A failure of Wine to start a process shows in the test's output either as
the text the test helpers print when CreateProcessW fails with a code that
a wrong path or program cannot give ("Wine could not start a process"), as
one of Wine's own loader messages, the prefix script's word that five
tries of "wine reg" in a row failed (a throw-away prefix that Wine could not
start its registry tool in), or as no output at all: every test
program and probe prints before it can fail, so a test that printed nothing
never got to run (seen under load: "***Failed 0.01 sec" and not a byte of
output). A crash inside a running program ("wine: Unhandled ...") is the
program's fault and does not count.
"""
import re
import sys
import xml.etree.ElementTree as ET

WINE_START_FAILURES = [
    re.compile(r"Wine could not start a process"),
    re.compile(r"^wine: (could not load|failed to load|failed to start|could not exec|failed to open|"
               r"failed to initialize|could not find the Wine loader)", re.MULTILINE),
    re.compile(r"^wine client error", re.MULTILINE),
    re.compile(r"the wine server failed to run", re.MULTILINE),
    re.compile(r"^could not exec the wine loader", re.MULTILINE),
    re.compile(r"^wine reg .* failed$", re.MULTILINE),
]


def main() -> int:
    if len(sys.argv) != 2:
        print(next(line for line in __doc__.splitlines() if line.startswith("Usage:")), file=sys.stderr)
        return 2
    try:
        cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
    except (OSError, ET.ParseError) as error:
        print(f"cannot read {sys.argv[1]}: {error}", file=sys.stderr)
        return 2
    wine, own = [], []
    for case in cases:
        if case.get("status") != "fail":
            continue
        name = case.get("name", "")
        output = case.findtext("system-out") or ""
        never_ran = not output.strip()
        (wine if never_ran or any(p.search(output) for p in WINE_START_FAILURES) else own).append(name)
    for name in wine:
        print(f"Wine could not start a process in {name}: it runs once more", file=sys.stderr)
    for name in own:
        print(f"failed on its own: {name}", file=sys.stderr)
    if own:
        return 1
    if not wine:
        return 2
    print("^(" + "|".join(re.escape(name) for name in wine) + ")$")
    return 0


if __name__ == "__main__":
    sys.exit(main())
