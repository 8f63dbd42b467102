#!/usr/bin/env python3
"""Makes the test builds' voice rooms pack and the pins that name it.

Usage: MakeRoomsPack.py <pack.zip> <rooms-pack.pins> <primary port> <mirror port>

The pack holds "manifest.txt" and stand-in bytes for "KestrinRooms.exe" and
"livekit_ffi.dll" (fixed pseudo-random bytes, so the archive is the same on
every build and large enough for a download to take a moment). The pins name
the archive at 127.0.0.1 on the two ports, the primary address and the mirror.
"""
import hashlib
import random
import sys
import zipfile


def main() -> int:
    zip_path, pins_path, primary, mirror = sys.argv[1:5]
    rng = random.Random(20250307)
    exe = b"MZ" + rng.randbytes(300_000)
    dll = b"MZ" + rng.randbytes(2_700_000)
    sha = lambda data: hashlib.sha256(data).hexdigest().upper()
    manifest = (
        "kestrin-zozuve-pack 1\n"
        "protocol 1\n"
        f"file KestrinRooms.exe {len(exe)} {sha(exe)}\n"
        f"file livekit_ffi.dll {len(dll)} {sha(dll)}\n"
    ).encode("utf-8")
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in (("manifest.txt", manifest), ("KestrinRooms.exe", exe), ("livekit_ffi.dll", dll)):
            info = zipfile.ZipInfo(name, date_time=(2025, 3, 7, 10, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    with open(zip_path, "rb") as f:
        packed = f.read()
    pins = (
        f"url=http://127.0.0.1:{primary}/rooms/pack.zip\n"
        f"zip={len(packed)} {sha(packed)}\n"
        "protocol=1\n"
        f"exe={len(exe)} {sha(exe)}\n"
        f"dll={len(dll)} {sha(dll)}\n"
        f"mirror=http://127.0.0.1:{mirror}/rooms/pack.zip\n"
    )
    with open(pins_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(pins)
    return 0


if __name__ == "__main__":
    sys.exit(main())
