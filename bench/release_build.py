"""The release build the benchmarks measure: the `release` preset, with the test key (so signed test releases
verify; the preset refuses it without its own switch), the benchmark programs and the trace lines the harness times (one line per start-up step and command; nothing else)."""

from __future__ import annotations

import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "bench-release"
BIN = BUILD / "bin"
TEST_PUBLIC_KEY = next(line for line in (ROOT / "tests" / "keys" / "test.pub").read_text().splitlines()
                       if line.startswith("RW"))


def build_release() -> Path:
    """Configures once and builds; returns the folder of the programs."""
    if not (BUILD / "build.ninja").exists():
        subprocess.run(["cmake", "--preset", "release", "-B", str(BUILD), f"-DDUNEKIT_UPDATE_PUBLIC_KEY={TEST_PUBLIC_KEY}",
                        "-DDUNEKIT_ALLOW_TEST_KEY=ON", "-DDUNEKIT_BUILD_BENCHMARKS=ON", "-DDUNEKIT_TEST_HOOKS=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "-j2"], check=True, stdout=subprocess.DEVNULL)
    return BIN
