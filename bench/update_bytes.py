"""Bytes moved and wall time of an update between two consecutive builds: the full file raw and precompressed
(zstd, as scripts/publish writes it beside the executable) against the patch, a drop in the precompressed
file, and the raw file after a connection dropped at 50 % and 90 %, with and without resume
(dunekit_update_bytes_bench).

The newer build is the release build of the work tree (build/bench-release); the older one the release build
of the commit before the newest change to the program's sources (src, ui, CMake files), built once per commit
in build/bench-previous from `git archive` (the page's node_modules are shared): two builds one change apart. Both trust the test key. Their release lines are given two consecutive versions
in copies, as publishing needs a newer version; nothing else of the files changes.

Then the bytes against their limits, on what a release ships (the stripped release executable, published
with scripts/publish into a scratch folder, sizes read from its manifest): the compressed full update beside
the best of zstd -19, xz -9e and brotli -q 11 on the same file (goal: at most 1.05 of the best), and the patch
between two real release builds, each built from its commit and its parent as a publisher builds them, for a
small change and for a feature (goal: below 5 % of the executable). With a Windows release build
(build/bench-windows-release/bin/dunekit.exe, which bench/sizes.py builds) the same for its executable, stripped; without one it says so.

What was tried and measured (stripped builds of about 730 KB): the decoder's window reaches 2 MiB (twice the
larger of base and result, rounded up) and zstd's patch mode already takes a window over the whole base and
result, so long-distance matching and a larger window find nothing more (small change 26,884 bytes with -19,
26,878 with --long=27; feature 45,481 and 45,480); --ultra -22 and zstd's optimal parsers with longer target
lengths move both patches and the full file by 0.1 % either way, varying from build to build. The full file
stays at 1.049 to 1.051 of the best: zstd codes literals without their context, which xz and brotli model;
machine code is mostly such literals. With libsodium and zstd's decoder linked in (1.19 MB stripped) it is
1.062 of xz -9e (550,471 against 518,448; brotli -q 11 523,455); while the program still carried brotli's
decoder, brotli found its own 122 KB dictionary in the executable and the full file was 1.085 of it (659,702
against 608,210): storing the page in zstd frames took that dictionary out, 109 KB off every full update. A patch between two builds is mostly addresses: when code shrinks or
grows, every call, jump and RIP-relative reference that crosses it changes its displacement. The benchmark
counts that: the instructions that differ between the two builds, and those that still differ with every
address and displacement masked.

Usage: python3 bench/update_bytes.py [runs=3] [--quick]   (--quick: the older build is the newer one with its
version changed, so no second build is made, and no real pair is built; its figures show only that the
benchmark runs)
"""

from __future__ import annotations

import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from release_build import BIN, ROOT, TEST_PUBLIC_KEY, build_release

PREVIOUS = ROOT / "build" / "bench-previous"
WINDOWS_RELEASE = ROOT / "build" / "bench-windows-release" / "bin" / "dunekit.exe"  # bench/sizes.py builds it
# Two real changes of the program, each measured from its parent commit.
REAL_PAIRS = [
    ("small change", "eb85d78"),  # GTK shell: the fixed mmap threshold goes (12 lines)
    ("feature", "80fca24"),  # HTTP client: libcurl loaded on the first request (157 lines, a new module)
]
GOAL_FULL, GOAL_DELTA = 1.05, 5.0


def build_commit(commit: str) -> Path:
    """The release executable of `commit` as a publisher builds it (the release preset, no trace lines), with
    the test key; built once per commit in build/bench-previous/<commit> from `git archive`."""
    commit = subprocess.run(["git", "rev-parse", commit], cwd=ROOT, check=True, capture_output=True,
                            text=True).stdout.strip()
    source, build = PREVIOUS / commit / "src", PREVIOUS / commit / "build"
    if not (build / "build.ninja").exists():
        subprocess.run(["rm", "-rf", str(PREVIOUS / commit)], check=True)
        source.mkdir(parents=True)
        archive = subprocess.run(["git", "archive", commit], cwd=ROOT, check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", str(source)], input=archive, check=True)
        (source / "ui" / "node_modules").symlink_to(ROOT / "ui" / "node_modules")
        # Release builds since the key guard refuse the test key unless told (older ones skip the switch).
        subprocess.run(["cmake", "--preset", "release", "-B", str(build), f"-DDUNEKIT_UPDATE_PUBLIC_KEY={TEST_PUBLIC_KEY}",
                        "-DDUNEKIT_ALLOW_TEST_KEY=ON"], cwd=source, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j2", "--target", "dunekit"], check=True, stdout=subprocess.DEVNULL)
    return build / "bin" / "dunekit"


def build_previous() -> Path:
    """The release build one change before the work tree's, with the test key; reused while that commit stays."""
    newest_change = subprocess.run(["git", "log", "-1", "--format=%H", "--", "src", "ui", "cmake", "CMakeLists.txt",
                                    "CMakePresets.json"], cwd=ROOT, check=True, capture_output=True,
                                   text=True).stdout.strip()
    return build_commit(newest_change + "~1")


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


def stripped(executable: Path, folder: Path, strip: str = "strip") -> Path:
    copy = folder / f"stripped-{executable.name}"
    shutil.copyfile(executable, copy)
    subprocess.run([strip, str(copy)], check=True)
    copy.chmod(0o755)
    return copy


def published(releases: list[Path], versions: list[str]) -> dict | None:
    """Publishes the releases one after the other into a scratch site; the newest manifest, or None when
    scripts/publish refuses them (a build that trusts another key than the test key)."""
    with tempfile.TemporaryDirectory(prefix="dunekit-bench-site-") as scratch:
        return publish_into(Path(scratch), releases, versions)


def publish_into(folder: Path, releases: list[Path], versions: list[str]) -> dict | None:
    site, notes = folder / "site", folder / "notes.txt"
    notes.write_text("Neu\n", encoding="utf-8")
    for release, version in zip(releases, versions):
        done = subprocess.run([sys.executable, str(ROOT / "scripts" / "publish"), "--version", version, "--executable",
                               str(release), "--notes", str(notes), "--base-url", "https://127.0.0.1/u", "--key",
                               str(ROOT / "tests" / "keys" / "test.key"), "--out", str(site), "--allow-test-key"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(f"  (scripts/publish refused {release.name}: {done.stderr.strip()})")
            return None
    manifest = next(path for path in site.rglob("latest.json") if path.parent.name != "load")
    return json.loads(manifest.read_text(encoding="utf-8"))


def compressor_sizes(executable: Path) -> dict[str, int]:
    data = executable.read_bytes()
    commands = {"zstd -19": ["zstd", "-q", "-19", "-c"], "xz -9e": ["xz", "-9e", "-c"],
                "brotli -q 11": ["brotli", "-q", "11", "-c"]}
    return {name: len(subprocess.run(command, input=data, check=True, capture_output=True).stdout)
            for name, command in commands.items()}


def full_update_limit(executable: Path, platform: str, folder: Path) -> None:
    """The compressed full update as published beside the best general compressor, on the shipped bytes."""
    size = executable.stat().st_size
    sizes = compressor_sizes(executable)
    best_name = min(sizes, key=sizes.get)
    print(f"{platform}: stripped release executable {size:,} bytes; "
          + ", ".join(f"{name} {value:,}" for name, value in sizes.items()))
    manifest = published([as_version(executable, "9.9.1", folder)], ["9.9.1"])
    if manifest is None:
        print(f"  compressed full update: not published; zstd -19 alone / {best_name}: "
              f"{sizes['zstd -19'] / sizes[best_name]:.4f}")
        return
    compressed = manifest["compressed"]["size"]
    ratio = compressed / sizes[best_name]
    print(f"  compressed full update as published {compressed:,} bytes ({100 * compressed / size:.1f} %), "
          f"/ {best_name}: {ratio:.4f} (goal: at most {GOAL_FULL}) {'met' if ratio <= GOAL_FULL else 'MISSED'}")


def instructions(executable: Path) -> tuple[list[str], list[str]]:
    """The program's instructions as objdump prints them, and the same with every address masked."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-j", ".text", str(executable)],
                             check=True, capture_output=True, text=True).stdout
    raw = [line.split("\t", 1)[1] for line in listing.splitlines() if re.match(r"\s+[0-9a-f]+:\t", line)]
    masked = [re.sub(r"<[^>]*>", "<>", re.sub(r"\b(0x)?[0-9a-f]{4,}\b", "A", line)) for line in raw]
    return raw, masked


def changed(before: list[str], after: list[str]) -> int:
    """Instructions of `after` that a line diff does not find in `before`."""
    with tempfile.TemporaryDirectory() as scratch:
        old, new = Path(scratch) / "old", Path(scratch) / "new"
        old.write_text("\n".join(before) + "\n")
        new.write_text("\n".join(after) + "\n")
        diff = subprocess.run(["diff", str(old), str(new)], capture_output=True, text=True).stdout
    return sum(1 for line in diff.splitlines() if line.startswith("> "))


def real_pair_delta(label: str, commit: str, folder: Path) -> None:
    subject = subprocess.run(["git", "log", "-1", "--format=%h %s", commit], cwd=ROOT, check=True,
                             capture_output=True, text=True).stdout.strip()
    older = stripped(build_commit(commit + "~1"), folder / "older")
    newer = stripped(build_commit(commit), folder / "newer")
    manifest = published([as_version(older, "9.9.1", folder / "older"), as_version(newer, "9.9.2", folder / "newer")],
                         ["9.9.1", "9.9.2"])
    patch = manifest["patches"][0]["size"]
    share = 100 * patch / newer.stat().st_size
    (old_raw, old_masked), (new_raw, new_masked) = instructions(older), instructions(newer)
    print(f"  {label} ({subject[:70]}): patch {patch:,} bytes, {share:.2f} % of the executable (goal: below "
          f"{GOAL_DELTA:g} %) {'met' if share < GOAL_DELTA else 'MISSED'}; of {len(new_raw):,} instructions "
          f"{changed(old_raw, new_raw):,} differ, {changed(old_masked, new_masked):,} with addresses masked")


def limits(quick: bool, newer: Path) -> None:
    with tempfile.TemporaryDirectory(prefix="dunekit-bench-limits-") as scratch:
        folder = Path(scratch)
        for name in ("linux", "windows"):
            (folder / name).mkdir()
        full_update_limit(stripped(newer, folder / "linux"), "Linux", folder / "linux")
        if quick:
            print("  real release pairs: not built in the quick run")
        else:
            print("delta between two real release builds (stripped, published):")
            for label, commit in REAL_PAIRS:
                (folder / label / "older").mkdir(parents=True)
                (folder / label / "newer").mkdir()
                real_pair_delta(label, commit, folder / label)
        if WINDOWS_RELEASE.exists():
            full_update_limit(stripped(WINDOWS_RELEASE, folder / "windows", "x86_64-w64-mingw32-strip"), "Windows",
                              folder / "windows")
            print("  Windows delta between two real release builds: not measured (older commits are built for "
                  "Linux only)")
        else:
            print(f"Windows: no release build ({WINDOWS_RELEASE.relative_to(ROOT)} is missing): no figures")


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
    limits(quick, newer)


if __name__ == "__main__":
    main()
