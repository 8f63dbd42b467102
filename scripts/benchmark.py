#!/usr/bin/env python3
"""The two halves of scripts/benchmark.sh.

make-payload FOLDER: writes the realistic payload, seven files of real
executable bytes: Wine's own PE libraries, taken in name order and cut into
the seven sizes below (88 MiB in all; they deflate to about 31%). A file
that already holds the same bytes is left alone, so the build is not redone.

measure BUILD ROUNDS: runs the built programs under Wine (WINEPREFIX and a
persistent wineserver come from the caller) and prints the comparison.
Each pair runs alternately, the order swapped every round, so both sides
see the same machine; every figure is a whole Wine process from its start
to its end, and its peak memory is the process's peak resident set. The
rows of large journals (50,000 lines of a kind the setup does not know,
20,000 and 100,000 pending entries) take a quarter of the rounds.

A sandbox install leaves out steps of a real install: it closes no running
shell, moves no data folder of the previous generation, plans no fast file
search and starts no shell. Its figures are the setup's own work of laying
and registering the product.
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1024 * 1024
PAYLOAD = [
    ("Kestrin.exe", 30),
    ("KestrinWatchdog.exe", 4),
    ("KestrinPreview.exe", 14),
    ("KestrinMedia.exe", 16),
    ("KestrinTools.exe", 12),
    ("KestrinIndex.exe", 8),
    ("KestrinRestore.exe", 4),
]
WINE_PE_FOLDERS = [
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
    "/usr/lib/wine/x86_64-windows",
    "/usr/lib64/wine/x86_64-windows",
]
DESKTOP_CLASS = "Kestrin.Benchmark.Desktop"
AT = "2025-03-07T10:00:00+03:00"


def foreign_lines(count):
    """Journal lines of a kind this setup does not know, as a newer program of the product writes them."""
    for i in range(count):
        yield ('{"$kind":"roomsCallRecorded","Room":"Studio %d","Note":"a line of a kind this setup does not know",'
               '"Seconds":%d,"Id":"%s","At":"%s"}\n' % (i, i, guid(i), AT))


def pending_lines(count):
    """Pending entries of the kinds the product's other programs record, in turn."""
    for i in range(count):
        kind = i % 3
        if kind == 0:
            yield ('{"$kind":"cleanupDone","Item":"RecycleBin","Bytes":123456789,"Files":%d,'
                   '"Id":"%s","At":"%s"}\n' % (i, guid(i), AT))
        elif kind == 1:
            yield ('{"$kind":"tweakApplied","TweakId":"visual.animations","Title":"Animations off",'
                   '"Group":"%s","GroupName":"G\\u00f6r\\u00fcn\\u00fcm","Registry":[{"Hive":"CurrentUser",'
                   '"Path":"Control Panel\\\\Desktop","Name":"UserPreferencesMask","Type":"Binary",'
                   '"Data":"9012038010000000","CreatedKey":null}],"Power":null,"Elevated":false,'
                   '"Id":"%s","At":"%s"}\n' % (guid(i + count), guid(i), AT))
        else:
            yield ('{"$kind":"hkcuValueSet","KeyPath":"Software\\\\Kestrin\\\\Shell","Name":"Value%d",'
                   '"PreviousData":null,"AppliedData":"1","Id":"%s","At":"%s"}\n' % (i, guid(i), AT))


def write_lines(path, lines, mode="w"):
    """Writes the lines one by one: this process stays small, since every process it starts
    inherits its peak memory as the start of its own."""
    with open(path, mode, newline="") as f:
        for line in lines:
            f.write(line)


def guid(n):
    text = "%032x" % (0x5EED0000000000000000000000000000 + n)
    return "-".join([text[0:8], text[8:12], text[12:16], text[16:20], text[20:32]])


def make_payload(folder):
    source = next((f for f in WINE_PE_FOLDERS if os.path.isdir(f)), None)
    if not source:
        sys.exit("benchmark: no folder of Wine's PE libraries found in " + ", ".join(WINE_PE_FOLDERS))
    libraries = sorted(glob.glob(os.path.join(source, "*.dll")))
    need = sum(size for _, size in PAYLOAD) * MIB
    pool = bytearray()
    for library in libraries:
        with open(library, "rb") as f:
            pool += f.read()
        if len(pool) >= need:
            break
    if len(pool) < need:
        sys.exit(f"benchmark: Wine's PE libraries in {source} hold less than {need // MIB} MiB")
    os.makedirs(folder, exist_ok=True)
    at = 0
    for name, size in PAYLOAD:
        data = bytes(pool[at:at + size * MIB])
        at += size * MIB
        path = os.path.join(folder, name)
        if os.path.exists(path) and os.path.getsize(path) == len(data):
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        with open(path, "wb") as f:
            f.write(data)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(args):
    """Runs one Wine process with null streams: (seconds, peak MiB, exit code)."""
    null = os.open(os.devnull, os.O_RDWR)
    try:
        started = time.perf_counter()
        pid = os.posix_spawnp("wine", ["wine"] + args, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
                                            (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - started
    finally:
        os.close(null)
    return elapsed, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status)


def desktop_running(prefix):
    """Whether an explorer.exe /desktop of this prefix is running."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").lower()
            if b"explorer.exe" not in command or b"/desktop" not in command:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() in environment:
            return True
    return False


class Series:
    def __init__(self, name):
        self.name, self.seconds, self.peaks = name, [], []

    def add(self, result):
        seconds, peak, code = result
        if code != 0:
            sys.exit(f"benchmark: {self.name} ended with exit code {code}")
        self.seconds.append(seconds)
        self.peaks.append(peak)

    def line(self):
        ms = [s * 1000 for s in self.seconds]
        return (f"  {self.name:<28} {statistics.median(ms):7.0f} ms  ({min(ms):.0f} - {max(ms):.0f})"
                f"   peak {statistics.median(self.peaks):6.1f} MiB (max {max(self.peaks):.1f})")


def compare(title, rounds, first, second, goal=None):
    """Runs the two alternately; first and second take the round's number and give a result."""
    a, b = Series(first[0]), Series(second[0])
    ratios = []
    for i in range(rounds):
        if i % 2 == 0:
            a.add(first[1](i))
            b.add(second[1](i))
        else:
            b.add(second[1](i))
            a.add(first[1](i))
        ratios.append(a.seconds[-1] / b.seconds[-1])
    ratio = statistics.median(a.seconds) / statistics.median(b.seconds)
    print(title)
    print(a.line())
    print(b.line())
    text = f"  ratio of the medians {ratio:.2f} (per round {min(ratios):.2f} - {max(ratios):.2f})"
    if goal:
        text += f"; goal {goal:g} or less"
    print(text)
    sys.stdout.flush()
    return a, b


def has_debug_sections(exe):
    listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", exe], capture_output=True, text=True).stdout
    return ".debug_" in listing


def show_log(sandbox):
    """The end of a failed run's setup log, so a failure says why."""
    try:
        with open(os.path.join(sandbox, "data", "setup.log"), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        lines = ["(no setup.log)"]
    print("\n".join(["setup.log of the failed run:"] + lines[-15:]))
    sys.stdout.flush()


def forget_sandbox_keys():
    subprocess.run(["wine", "reg", "delete", "HKCU\\Software\\Kestrin-sandbox", "/f"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def load_text():
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.1f} {five:.1f} {fifteen:.1f}"


def measure(build, rounds):
    bin_dir = os.path.join(build, "bin")
    setup = os.path.join(bin_dir, "KestrinSetup.exe")
    extractor = os.path.join(bin_dir, "PlainExtractor.exe")
    parallel = os.path.join(bin_dir, "ParallelExtractor.exe")
    digest = os.path.join(bin_dir, "DigestCheck.exe")
    host = os.path.join(bin_dir, "WindowHost.exe")
    prefix = os.environ["WINEPREFIX"]
    zip_size = os.path.getsize(os.path.join(build, "payload", "payload.zip"))
    payload_size = sum(os.path.getsize(os.path.join(build, "payload-programs", n)) for n, _ in PAYLOAD)
    heavy_rounds = max(1, rounds // 4)
    runs = os.path.join(build, "runs")
    shutil.rmtree(runs, ignore_errors=True)
    os.makedirs(runs)
    # Sandboxes are named s0, s1, ...: keys an earlier run left would make an install a reinstall.
    forget_sandbox_keys()
    load_before = load_text()

    # Windows always has a desktop; Wine starts one with the first window and
    # ends it with the last, so a window of our own holds it for the whole run.
    null = os.open(os.devnull, os.O_RDWR)
    keeper = os.posix_spawnp("wine", ["wine", host, DESKTOP_CLASS, "close", "3600000"], os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
                                           (os.POSIX_SPAWN_DUP2, null, 2)])
    os.close(null)
    try:
        deadline = time.time() + 30
        while not desktop_running(prefix) and time.time() < deadline:
            time.sleep(0.1)
        if not desktop_running(prefix):
            sys.exit("benchmark: Wine's desktop did not start")

        counter = iter(range(1_000_000))

        def fresh_sandbox():
            return os.path.join(runs, f"s{next(counter)}")

        journals = os.path.join(runs, "journals")
        os.makedirs(journals)

        def foreign_journal(count):
            path = os.path.join(journals, f"foreign-{count}.jsonl")
            write_lines(path, foreign_lines(count))
            return path

        def install_with(journal=None):
            def install(_):
                sandbox = fresh_sandbox()
                if journal:
                    os.makedirs(os.path.join(sandbox, "data"))
                    shutil.copyfile(journal, os.path.join(sandbox, "data", "journal.jsonl"))
                result = run([setup, "--sandbox", windows_path(sandbox), "--quiet"])
                if result[2] != 0:
                    show_log(sandbox)
                shutil.rmtree(sandbox, ignore_errors=True)
                return result
            return install

        install = install_with()

        def extract_with(program):
            def extract(_):
                folder = fresh_sandbox()
                result = run([program, windows_path(folder)])
                shutil.rmtree(folder, ignore_errors=True)
                return result
            return extract

        def reinstall_into(sandbox):
            def reinstall(_):
                result = run([setup, "--sandbox", windows_path(sandbox), "--quiet"])
                if result[2] != 0:
                    show_log(sandbox)
                return result
            return reinstall

        installed = os.path.join(runs, "installed")

        def dry_run(_):
            return run([setup, "--sandbox", windows_path(os.path.join(runs, "never-made")), "--dry-run"])

        def check_digest(_):
            return run([digest])

        def installed_with_pending(name, count):
            """A sandbox installed once, whose journal then gets the pending entries of other programs."""
            sandbox = os.path.join(runs, name)
            if run([setup, "--sandbox", windows_path(sandbox), "--quiet"])[2] != 0:
                show_log(sandbox)
                sys.exit(f"benchmark: the first install into {name} failed")
            write_lines(os.path.join(sandbox, "data", "journal.jsonl"), pending_lines(count), "a")
            return sandbox

        # One of each first, so the programs and the payload sit in the file cache.
        for warm in (install, extract_with(extractor), extract_with(parallel), dry_run, check_digest):
            warm(0)
        if run([setup, "--sandbox", windows_path(installed), "--quiet"])[2] != 0:
            sys.exit("benchmark: the first install into the reinstall sandbox failed")
        foreign_10, foreign_1k, foreign_50k = (foreign_journal(n) for n in (10, 1_000, 50_000))
        pending_20k = installed_with_pending("pending-20000", 20_000)
        pending_100k = installed_with_pending("pending-100000", 100_000)

        wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
        exe_size = os.path.getsize(setup)
        print(f"KestrinSetup.exe whole-process benchmark under {wine_version}: {rounds} rounds, alternating "
              f"({heavy_rounds} for the large journals)")
        print(f"payload: {len(PAYLOAD)} files, {payload_size / MIB:.1f} MiB; payload.zip {zip_size / 1e6:.1f} MB")
        print(f"KestrinSetup.exe: {exe_size / 1e6:.1f} MB, payload + {(exe_size - zip_size) / 1e6:.1f} MB, "
              + ("WITH debug sections" if has_debug_sections(setup) else "no debug sections"))
        print(f"Wine's desktop (explorer.exe /desktop) kept running during the measurement by {DESKTOP_CLASS}")
        print("a sandbox install leaves out the real install's steps of closing the running shell, moving the "
              "previous generation's data folder, fast file search and starting the shell")
        print(f"machine: {os.cpu_count()} cores, {load_before} at the start")
        print()
        sys.stdout.flush()

        def titled(title):
            return f"{title} [{load_text()}]"

        installs, _ = compare(titled("quiet sandbox install against the serial plain extractor"), rounds,
                              ("quiet sandbox install", install), ("serial plain extractor", extract_with(extractor)),
                              1.0)
        compare(titled("quiet sandbox install against the parallel extractor"), rounds,
                ("quiet sandbox install", install), ("parallel extractor", extract_with(parallel)), 1.5)
        compare(titled("reinstall against a fresh install"), rounds,
                ("reinstall", reinstall_into(installed)), ("fresh install", install), 1.05)
        dry, _ = compare(titled("dry run against the digest check"), rounds,
                         ("dry run", dry_run), ("digest check", check_digest), 1.5)
        compare(titled("install with 1,000 foreign journal lines against one with 10"), rounds,
                ("1,000 foreign lines", install_with(foreign_1k)),
                ("10 foreign lines", install_with(foreign_10)), 1.03)
        foreign, _ = compare(titled("install with 50,000 foreign journal lines against one with 10"), heavy_rounds,
                             ("50,000 foreign lines", install_with(foreign_50k)),
                             ("10 foreign lines", install_with(foreign_10)))
        compare(titled("reinstall over 100,000 pending entries against over 20,000"), heavy_rounds,
                ("100,000 pending entries", reinstall_into(pending_100k)),
                ("20,000 pending entries", reinstall_into(pending_20k)), 6.0)
        print()
        limit = zip_size / MIB + 32
        print(f"peak memory goal: payload.zip + 32 MiB = {limit:.1f} MiB; install {max(installs.peaks):.1f} MiB, "
              f"dry run {max(dry.peaks):.1f} MiB, install with 50,000 foreign lines {max(foreign.peaks):.1f} MiB "
              f"at most")
        if not desktop_running(prefix):
            print("warning: Wine's desktop was no longer running at the end")
        print(f"machine: {load_text()} at the end")
    finally:
        os.kill(keeper, 15)
        os.waitpid(keeper, 0)
        shutil.rmtree(runs, ignore_errors=True)
        forget_sandbox_keys()


def main(argv):
    if len(argv) >= 3 and argv[1] == "make-payload":
        make_payload(argv[2])
    elif len(argv) >= 4 and argv[1] == "measure":
        measure(argv[2], max(1, int(argv[3])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
