"""Memory of the settled launcher against the floor of its stack, in one run: the release launcher (update
check switched off) in its launcher shape, settled, and the bare GTK + WebKitGTK program showing the same
embedded page in a window of the same size. Both paint without accelerated compositing (the launcher
chooses so on a software-rendered display; the bare program is told). Each figure is the sum of the
proportional set size (PSS) of the program and every process it started (the web and network processes),
so shared libraries count once. Interleaved runs; median.

Usage: python3 bench/memory.py [runs=3]
"""

from __future__ import annotations

import json
import os
import statistics
import sys
import time
from pathlib import Path

from processes import descendants
from release_build import BIN, ROOT, build_release

sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Launcher  # noqa: E402

SWITCHED_OFF = {"updater.json": json.dumps({"enabled": False})}
WIDTH, HEIGHT = 1520, 900
SETTLE_S = 3.0  # the splash's growth and the first paints are over, caches have filled


def pss_mib(root: int) -> tuple[float, dict[str, float]]:
    total, by_name = 0.0, {}
    for pid in descendants(root):
        try:
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
            name = Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            continue
        kib = next(int(line.split()[1]) for line in rollup.splitlines() if line.startswith("Pss:"))
        total += kib / 1024
        by_name[name] = by_name.get(name, 0.0) + kib / 1024
    return total, by_name


def launcher_mib() -> tuple[float, dict[str, float]]:
    with Launcher(SWITCHED_OFF, binary=BIN / "dunekit") as launcher:
        wid = launcher.window("^DuneKIT$")
        launcher.wait_trace(r"answer splash_done .*")
        launcher.wait_geometry(wid, WIDTH, HEIGHT)
        time.sleep(SETTLE_S)
        return pss_mib(launcher.proc.pid)


def bare_mib() -> tuple[float, dict[str, float]]:
    launcher = Launcher(binary=BIN / "dunekit_bare_webview", env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
    try:
        launcher.start([str(launcher.exe), "--stay", f"{WIDTH}x{HEIGHT}"])
        launcher.wait_trace(r"arrive get_boot_state")
        time.sleep(SETTLE_S)
        return pss_mib(launcher.proc.pid)
    finally:
        launcher.stop()


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    build_release()
    os.environ.pop("DISPLAY", None)
    ours, floor = [], []
    for _ in range(runs):
        ours.append(launcher_mib())
        floor.append(bare_mib())
    median_ours = statistics.median(total for total, _ in ours)
    median_floor = statistics.median(total for total, _ in floor)
    print(f"settled memory, PSS of all processes, median of {runs} interleaved runs under Xvfb:")
    for name, runs_of in (("launcher", ours), ("bare web view", floor)):
        middle = sorted(runs_of, key=lambda run: run[0])[len(runs_of) // 2][1]
        parts = ", ".join(f"{process} {mib:.0f}" for process, mib in sorted(middle.items()))
        print(f"  {name}: {statistics.median(total for total, _ in runs_of):.0f} MiB ({parts})")
    print(f"  ratio {median_ours / median_floor:.2f} (goal <= 1.10)")


if __name__ == "__main__":
    main()
