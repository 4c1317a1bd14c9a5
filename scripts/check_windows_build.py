#!/usr/bin/env python3
"""Checks the 32-bit Windows build of the plug-in.

  exports  the DLL exports exactly winampGetInModule2 and winampGetExtendedFileInfo,
           undecorated, imports nothing beyond Windows system DLLs, and stays
           within MAX_DLL_BYTES.
  wine     kelvo-play.exe --fast with in_kelvo.dll, run under Wine, gives the
           same WAV as the native kelvo-play with the native module, on every
           conformance vector and on a set of Kelvo streams made here. Where
           Windows' C library rounds sin or pow differently, at most 1 LSB at
           0.1% of the samples is allowed, and the figures are reported.

Exits 77 (skipped) when the Windows build or Wine is absent, unless
KELVO_REQUIRE_WINDOWS=1, when that is a failure.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
EXPORTS = ["winampGetExtendedFileInfo", "winampGetInModule2"]
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll",
               "gdi32.dll", "shell32.dll", "ws2_32.dll", "ole32.dll"}
MOST_DIFFERING = 0.001
# What users download and hosts load: the decoder, the plug-in and nothing else.
MAX_DLL_BYTES = 300 * 1024


def skip_or_fail(message):
    if os.environ.get("KELVO_REQUIRE_WINDOWS") == "1":
        print(f"FAIL: {message}")
        sys.exit(1)
    print(f"SKIPPED: {message}")
    sys.exit(SKIP)


def objdump_tool():
    for name in ("i686-w64-mingw32-objdump", "objdump"):
        if shutil.which(name):
            return name
    return None


def check_exports(dll):
    tool = objdump_tool()
    if tool is None:
        skip_or_fail("no objdump to read the DLL with")
    text = subprocess.run([tool, "-p", dll], check=True, capture_output=True, text=True).stdout
    imports = sorted({line.split(":", 1)[1].strip() for line in text.splitlines()
                      if line.strip().startswith("DLL Name:")})
    exports = []
    in_names = False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            if not line.strip():
                break
            exports.append(line.split("]", 1)[1].strip())
    print(f"exports: {exports}")
    print(f"imports: {imports}")
    ok = True
    if sorted(exports) != EXPORTS:
        print(f"FAIL: the DLL must export exactly {' and '.join(EXPORTS)}, undecorated")
        ok = False
    foreign = [name for name in imports if name.lower() not in SYSTEM_DLLS]
    if foreign:
        print(f"FAIL: imports beyond Windows system DLLs: {foreign}")
        ok = False
    size = os.path.getsize(dll)
    print(f"size: {size} bytes")
    if size > MAX_DLL_BYTES:
        print(f"FAIL: the DLL is over {MAX_DLL_BYTES} bytes")
        ok = False
    return ok


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        print(f"FAIL: {' '.join(command)}: exit {result.returncode}\n{result.stderr.strip()}")
        sys.exit(1)


def make_kelvo_streams(native_bin, work):
    """Kelvo streams of every version, mono and stereo, with tones and noise bands."""
    if not shutil.which("lame") or not shutil.which("sox"):
        skip_or_fail("lame and sox are needed to make the Kelvo streams")
    mux = os.path.join(native_bin, "kelvo-mux")
    levels = "t0=150 t1=120 n0=150 n1=140 n2=130 n3=120 n4=110 n5=100 n6=90"
    scripts = {}
    for channels in (1, 2):
        second = f" g1 {levels}" if channels == 2 else ""
        third = " g1 t0=90 n1=70" if channels == 2 else ""
        scripts[channels] = os.path.join(work, f"kel{channels}.txt")
        with open(scripts[channels], "w") as f:
            f.write(f"full nb=7 res=2 tone0=20 tone1=70 g0 {levels}{second}\n"
                    "short tone1=72 g0 n3=130\nrepeat 30\n"
                    f"full nb=5 res=2 tone0=30 tone3=110 g0 t0=100 t3=60 n0=100 n4=80{third}\n"
                    "short\nrepeat 40\n")
    signal = os.path.join(work, "signal.wav")
    run(["sox", "-n", "-r", "44100", "-c", "2", signal, "synth", "3", "pluck", "220",
         "sine", "330", "remix", "1,2", "1", "vol", "0.8"])
    streams = []
    for name, channels, options in (("m1-stereo", 2, ["-b", "128"]),
                                    ("m1-mono", 1, ["-m", "m", "-b", "64"]),
                                    ("m2-stereo", 2, ["--resample", "22.05", "-b", "64"]),
                                    ("m25-mono", 1, ["--resample", "11.025", "-m", "m", "-b", "32"])):
        base = os.path.join(work, f"{name}.mp3")
        run(["lame", "--quiet", "--nores", "-t", *options, signal, base])
        out = os.path.join(work, f"{name}.kel")
        run([mux, "--rewrap", base, scripts[channels], out])
        streams.append(out)
    return streams


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None, None
    return data[:44], data[44:]


def compare(native, windows):
    """Returns (samples, differing samples, largest difference)."""
    count = min(len(native), len(windows)) // 2
    a = memoryview(native)[:count * 2].cast("h")
    b = memoryview(windows)[:count * 2].cast("h")
    differing = 0
    largest = 0
    if bytes(a) != bytes(b):
        for x, y in zip(a, b):
            if x != y:
                differing += 1
                largest = max(largest, abs(x - y))
    return count, differing, largest


def check_under_wine(native_bin, windows_bin, vectors, work):
    if not shutil.which("wine"):
        skip_or_fail("wine is not installed")
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(windows_bin), "wineprefix"))
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    env.pop("DISPLAY", None)
    inputs = []
    if vectors and os.path.isdir(vectors):
        inputs += sorted(os.path.join(vectors, f) for f in os.listdir(vectors)
                         if f.endswith(".bit"))
    else:
        print(f"note: no conformance vectors at {vectors}; only the Kelvo streams are compared")
    inputs += make_kelvo_streams(native_bin, work)
    ok = True
    print(f"{'file':28} {'samples':>9} {'differing':>9} {'max':>4}  result")
    for path in inputs:
        name = os.path.basename(path)
        native_wav = os.path.join(work, name + ".native.wav")
        windows_wav = os.path.join(work, name + ".windows.wav")
        native = subprocess.run([os.path.join(native_bin, "kelvo-play"), "--fast", path,
                                 "-o", native_wav], capture_output=True, text=True)
        windows = subprocess.run(["wine", os.path.join(windows_bin, "kelvo-play.exe"), "--fast",
                                  windows_path(path), "-o", windows_path(windows_wav)],
                                 capture_output=True, text=True, env=env, timeout=600)
        if native.returncode != windows.returncode:
            print(f"{name:28} exit {native.returncode} natively, {windows.returncode} under Wine"
                  f"  FAIL\n{windows.stderr.strip()}")
            ok = False
            continue
        if native.returncode == 4:
            print(f"{name:28} {'':>9} {'':>9} {'':>4}  no decodable frame, both builds")
            continue
        if native.returncode != 0:
            print(f"{name:28} exit {native.returncode}  FAIL\n{native.stderr.strip()}")
            ok = False
            continue
        native_header, native_data = read_wav(native_wav)
        windows_header, windows_data = read_wav(windows_wav)
        if native_header is None or windows_header is None:
            print(f"{name:28} no WAV written  FAIL")
            ok = False
            continue
        samples, differing, largest = compare(native_data, windows_data)
        if native_header == windows_header and native_data == windows_data:
            result = "identical"
        elif (native_header == windows_header and len(native_data) == len(windows_data)
              and largest <= 1 and differing <= MOST_DIFFERING * samples):
            result = f"within 1 LSB at {100.0 * differing / samples:.4f}% of samples"
        else:
            result = "FAIL"
            ok = False
        print(f"{name:28} {samples:9} {differing:9} {largest:4}  {result}")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=["exports", "wine"])
    parser.add_argument("--windows-bin", required=True, help="bin directory of the mingw32 build")
    parser.add_argument("--native-bin", help="bin directory of the native build")
    parser.add_argument("--vectors", help="directory of the conformance vectors")
    args = parser.parse_args()
    args.vectors = os.environ.get("KELVO_VECTORS") or args.vectors
    args.windows_bin = os.path.abspath(args.windows_bin)
    args.native_bin = args.native_bin and os.path.abspath(args.native_bin)

    dll = os.path.join(args.windows_bin, "in_kelvo.dll")
    host = os.path.join(args.windows_bin, "kelvo-play.exe")
    if not os.path.isfile(dll) or (args.check == "wine" and not os.path.isfile(host)):
        skip_or_fail(f"no Windows build in {args.windows_bin} (cmake --preset mingw32)")
    if args.check == "exports":
        ok = check_exports(dll)
    else:
        with tempfile.TemporaryDirectory(prefix="kelvo-wine-") as work:
            ok = check_under_wine(args.native_bin, args.windows_bin, args.vectors, work)
    print("PASS" if ok else "FAIL")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
