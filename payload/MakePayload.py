#!/usr/bin/env python3
"""Makes the payload archive and its digest file for KestrinSetup.exe.

Usage: MakePayload.py <payload.zip> <payload.sha256> <name>=<file> ...

The entries are written in the order given, deflated, with a fixed time
stamp so that the same programs always give the same archive. The digest
file holds the archive's SHA-256 as 64 upper-case hexadecimal digits and a
CR LF.
"""
import hashlib
import os
import sys
import zipfile


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    archive, digest, members = argv[1], argv[2], argv[3:]
    temp = archive + ".tmp"
    with zipfile.ZipFile(temp, "w") as zf:
        for member in members:
            name, _, path = member.partition("=")
            with open(path, "rb") as f:
                data = f.read()
            if not data:
                sys.exit(f"MakePayload: {path} is empty")
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0x20  # the archive attribute of a plain Windows file
            zf.writestr(info, data, compresslevel=9)
    with open(temp, "rb") as f:
        hexdigest = hashlib.sha256(f.read()).hexdigest().upper()
    os.replace(temp, archive)
    with open(digest, "wb") as f:
        f.write(hexdigest.encode("ascii") + b"\r\n")


if __name__ == "__main__":
    main(sys.argv)
