"""The release builds the benchmarks measure: the `release` preset, with the test key (so signed test releases
verify; the preset refuses it without a switch of its own), the benchmark programs and the trace lines the
harness times (one line per start-up step and command; nothing else); and the `windows-release` preset as
it ships, but for the test key, where the cross tools are installed."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "bench-release"
BIN = BUILD / "bin"
WINDOWS_BUILD = ROOT / "build" / "bench-windows-release"
TEST_PUBLIC_KEY = next(line for line in (ROOT / "tests" / "keys" / "test.pub").read_text().splitlines()
                       if line.startswith("RW"))


def build_release() -> Path:
    """Configures once and builds; returns the folder of the programs."""
    if not (BUILD / "build.ninja").exists():
        subprocess.run(["cmake", "--preset", "release", "-B", str(BUILD), f"-DDUNEKIT_UPDATE_PUBLIC_KEY={TEST_PUBLIC_KEY}",
                        "-DDUNEKIT_ALLOW_TEST_KEY=ON", "-DDUNEKIT_BUILD_BENCHMARKS=ON", "-DDUNEKIT_TEST_HOOKS=ON"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "-j2"], check=True, stdout=subprocess.DEVNULL)
    return BIN


def build_windows_release() -> Path | None:
    """Configures once and builds dunekit.exe; returns it, or None without the cross compiler or the
    WebView2 SDK (scripts/bootstrap installs both where it can)."""
    if shutil.which("x86_64-w64-mingw32-g++-posix") is None:
        return None
    if not (WINDOWS_BUILD / "build.ninja").exists():
        subprocess.run(["cmake", "--preset", "windows-release", "-B", str(WINDOWS_BUILD),
                        f"-DDUNEKIT_UPDATE_PUBLIC_KEY={TEST_PUBLIC_KEY}", "-DDUNEKIT_ALLOW_TEST_KEY=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    built = subprocess.run(["cmake", "--build", str(WINDOWS_BUILD), "-j2", "--target", "dunekit"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if built.returncode != 0 and "unknown target" in built.stderr:
        return None  # no WebView2 SDK: the Windows build has no dunekit.exe
    built.check_returncode()
    return WINDOWS_BUILD / "bin" / "dunekit.exe"
