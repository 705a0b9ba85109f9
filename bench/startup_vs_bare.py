"""Start-up of the launcher against the floor of its stack, in one run: the release launcher (update check
switched off, as a first run without a server would feel it, and with its default check against a refused
local address) and a bare GTK + WebKitGTK program that shows the same embedded page from memory through the
same scheme. Each is timed from process start to the page's first command reaching the host, under Xvfb,
in interleaved runs.

Usage: python3 bench/startup_vs_bare.py [runs=7]
"""

from __future__ import annotations

import json
import statistics
import sys

from release_build import BIN, ROOT, build_release

sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Launcher  # noqa: E402

SWITCHED_OFF = {"updater.json": json.dumps({"enabled": False})}


def first_command_ms(binary, files) -> int:
    with Launcher(files, binary=binary) as launcher:
        arrived, _ = launcher.wait_trace(r"arrive get_boot_state")
        return arrived - launcher.started_ms


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    build_release()
    bare, launcher = [], []
    for _ in range(runs):
        bare.append(first_command_ms(BIN / "dunekit_bare_webview", {}))
        launcher.append(first_command_ms(BIN / "dunekit", SWITCHED_OFF))
    ratios = sorted(a / b for a, b in zip(launcher, bare))
    print(f"start-up to the first page command, median of {runs} interleaved runs under Xvfb:")
    print(f"  launcher (check off) {statistics.median(launcher):.0f} ms, bare web view "
          f"{statistics.median(bare):.0f} ms, ratio {statistics.median(launcher) / statistics.median(bare):.2f} "
          f"(pairwise median {statistics.median(ratios):.2f}; goal <= 1.10)")


if __name__ == "__main__":
    main()
