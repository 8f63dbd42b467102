#!/usr/bin/env python3
"""The configure's check of voice rooms pins against the shared cases.

Usage: RoomsPinsCases.py <pins-cases.json>
Every case must get the verdict the case names: the same cases test the
setup's own parser (RoomsPackPinsTests), so the two cannot drift apart.
"""
import json
import os
import sys

# The check itself, from the source tree, leaving no compiled copy there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import CheckRoomsPins as check  # noqa: E402

ENCODINGS = {
    "utf-8": lambda t: t.encode("utf-8"),
    "utf-8-bom": lambda t: b"\xef\xbb\xbf" + t.encode("utf-8"),
    "utf-16-le": lambda t: t.encode("utf-16-le"),
    "utf-16-le-bom": lambda t: b"\xff\xfe" + t.encode("utf-16-le"),
    "utf-16-be-bom": lambda t: b"\xfe\xff" + t.encode("utf-16-be"),
}


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    wrong = 0
    for case in cases:
        data = bytes.fromhex(case["hex"]) if "hex" in case else ENCODINGS[case.get("encoding", "utf-8")](case["text"])
        reason = check.problem(check.decode(data))
        if (reason is None) != case["pins"]:
            wrong += 1
            print(f"FAILED {case['name']}: expected {'pins' if case['pins'] else 'no pins'}, got "
                  f"{'pins' if reason is None else 'no pins (' + reason + ')'}")
        else:
            print(f"ok {case['name']}" + ("" if reason is None else f": {reason}"))
    print(f"{len(cases) - wrong} of {len(cases)} cases as expected")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
