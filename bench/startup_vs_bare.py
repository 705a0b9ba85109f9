"""Start-up of the launcher against the floor of its stack, in one run: the release launcher (update check
switched off, as a first run without a server would feel it) against two floors, a bare GTK + WebKitGTK
program that shows the same embedded page from memory through the same scheme, and the same program showing
a tiny inline page that only posts the first command (so the page's own loading shows too). Each is timed
from process start to the page's first command reaching the host, under Xvfb, in interleaved runs.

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


def first_command_ms(binary, files, arguments=()) -> int:
    launcher = Launcher(files, binary=binary)
    try:
        launcher.start([str(launcher.exe), *arguments])
        arrived, _ = launcher.wait_trace(r"arrive get_boot_state")
        return arrived - launcher.started_ms
    finally:
        launcher.stop()


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    build_release()
    bare, inline, launcher = [], [], []
    for _ in range(runs):
        bare.append(first_command_ms(BIN / "dunekit_bare_webview", {}))
        inline.append(first_command_ms(BIN / "dunekit_bare_webview", {}, ["--inline"]))
        launcher.append(first_command_ms(BIN / "dunekit", SWITCHED_OFF))
    print(f"start-up to the first page command, median of {runs} interleaved runs under Xvfb:")
    print(f"  launcher (check off) {statistics.median(launcher):.0f} ms")
    for name, floor in (("bare web view, same page", bare), ("bare web view, tiny inline page", inline)):
        pairwise = statistics.median(a / b for a, b in zip(launcher, floor))
        print(f"  {name}: {statistics.median(floor):.0f} ms, ratio "
              f"{statistics.median(launcher) / statistics.median(floor):.2f} (pairwise median {pairwise:.2f}; "
              f"goal <= 1.05)")


if __name__ == "__main__":
    main()
