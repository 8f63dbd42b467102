#!/usr/bin/env bash
# Fuzzes the ZIP reader natively with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) for a bounded time. Not part of CI.
# Usage: scripts/fuzz-zip.sh [seconds, default 600] [extra libFuzzer options]
# Work folder: build-fuzz/ (corpus in build-fuzz/corpus, crashes beside it).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
work="$here/build-fuzz"
mkdir -p "$work/corpus" "$work/artifacts"

need=()
command -v clang++ >/dev/null || need+=(clang)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
fi

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/src" \
  "$here/fuzz/ZipReaderFuzz.cpp" \
  "$here/src/core/Common/ZipReader.cpp" "$here/src/core/Common/Errors.cpp" "$here/src/core/Common/Utf.cpp" \
  -lz -o "$work/ZipReaderFuzz"

# Seeds: small archives of every form the reader takes (stored, deflate,
# empty, folder, comment, data descriptor, ZIP64), made with Python's zipfile.
python3 - "$work/corpus" <<'PY'
import io, os, sys, zipfile
out = sys.argv[1]
def save(name, build):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        build(zf)
    open(os.path.join(out, name), "wb").write(buf.getvalue())
save("seed-stored", lambda z: z.writestr(zipfile.ZipInfo("a.txt"), b"hello", zipfile.ZIP_STORED))
save("seed-deflate", lambda z: (z.writestr("Kestrin.exe", b"MZ" + bytes(range(256)) * 8, zipfile.ZIP_DEFLATED),
                                z.writestr("dir/", b""), z.writestr("e", b"")))
def comment(z):
    z.writestr("c", b"x" * 100, zipfile.ZIP_DEFLATED)
    z.comment = b"PK\x05\x06 a comment"
save("seed-comment", comment)
def zip64(z):
    with z.open(zipfile.ZipInfo("z.bin"), "w", force_zip64=True) as f:
        f.write(b"zip64 " * 50)
save("seed-zip64", zip64)
class Unseekable(io.RawIOBase):
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def write(self, b): self.data += b; return len(b)
u = Unseekable()
with zipfile.ZipFile(u, "w", zipfile.ZIP_DEFLATED) as zf:   # streamed: data descriptors
    zf.writestr("d.bin", b"descriptor " * 40)
    with zf.open("s.bin", "w") as f:
        f.write(b"streamed " * 30)
open(os.path.join(out, "seed-descriptor"), "wb").write(bytes(u.data))
PY

cd "$work"
./ZipReaderFuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@" corpus
