"""Bytes moved and wall time of an update between two consecutive builds: the full file raw and precompressed
(zstd, as scripts/publish writes it beside the executable) against the patch, a drop in the precompressed
file, and the raw file after a connection dropped at 50 % and 90 %, with and without resume
(dunekit_update_bytes_bench).

The newer build is the release build of the work tree (build/bench-release); the older one the release build
of the commit before the newest change to the program's sources (src, ui, CMake files), built once per commit
in build/bench-previous from `git archive` (the page's node_modules are shared): two builds one change apart. Both trust the test key. Their release lines are given two consecutive versions
in copies, as publishing needs a newer version; nothing else of the files changes.

Usage: python3 bench/update_bytes.py [runs=3] [--quick]   (--quick: the older build is the newer one with its
version changed, so no second build is made; its figures show only that the benchmark runs)
"""

from __future__ import annotations

import re
import subprocess
import sys
import tempfile
from pathlib import Path

from release_build import BIN, ROOT, TEST_PUBLIC_KEY, build_release

PREVIOUS = ROOT / "build" / "bench-previous"


def build_previous() -> Path:
    """The release build one change before the work tree's, with the test key; reused while that commit stays."""
    newest_change = subprocess.run(["git", "log", "-1", "--format=%H", "--", "src", "ui", "cmake", "CMakeLists.txt",
                                    "CMakePresets.json"], cwd=ROOT, check=True, capture_output=True,
                                   text=True).stdout.strip()
    commit = subprocess.run(["git", "rev-parse", newest_change + "~1"], cwd=ROOT, check=True, capture_output=True,
                            text=True).stdout.strip()
    source, build, stamp = PREVIOUS / "src", PREVIOUS / "build", PREVIOUS / "commit"
    if not stamp.exists() or stamp.read_text() != commit:
        subprocess.run(["rm", "-rf", str(PREVIOUS)], check=True)
        source.mkdir(parents=True)
        archive = subprocess.run(["git", "archive", commit], cwd=ROOT, check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", str(source)], input=archive, check=True)
        (source / "ui" / "node_modules").symlink_to(ROOT / "ui" / "node_modules")
        subprocess.run(["cmake", "--preset", "release", "-B", str(build), f"-DDUNEKIT_UPDATE_PUBLIC_KEY={TEST_PUBLIC_KEY}",
                        "-DDUNEKIT_ALLOW_TEST_KEY=ON"], cwd=source, check=True, stdout=subprocess.DEVNULL)
        stamp.write_text(commit)
    subprocess.run(["cmake", "--build", str(build), "-j2", "--target", "dunekit"], check=True, stdout=subprocess.DEVNULL)
    return build / "bin" / "dunekit"


def as_version(executable: Path, version: str, folder: Path) -> Path:
    """A copy whose release line reports `version` (the same length as the one it replaces)."""
    data = executable.read_bytes()
    found = re.search(rb"dunekit-release version=([0-9A-Za-z.]+) key=", data)
    assert found, f"{executable} has no release line"
    old = found.group(0)
    new = b"dunekit-release version=" + version.encode() + b" key="
    assert len(new) == len(old), (old, version)
    copy = folder / f"dunekit-{version}"
    copy.write_bytes(data.replace(old, new))
    copy.chmod(0o755)
    return copy


def main() -> None:
    quick = "--quick" in sys.argv
    numbers = [arg for arg in sys.argv[1:] if arg != "--quick"]
    runs = int(numbers[0]) if numbers else 3
    newer = build_release() / "dunekit"
    older = newer if quick else build_previous()
    with tempfile.TemporaryDirectory(prefix="dunekit-bench-") as scratch:
        folder = Path(scratch)
        older_copy, newer_copy = as_version(older, "9.9.1", folder), as_version(newer, "9.9.2", folder)
        subprocess.run([str(BIN / "dunekit_update_bytes_bench"), str(older_copy), str(newer_copy), "9.9.1", "9.9.2",
                        str(runs)], check=True)


if __name__ == "__main__":
    main()
