"""The restart into a new version, in the release build, beside a cold start of the same executable: from the
click on "Installieren & Neustart" (the pointer already on the button, as a user's is) to the new version's
first page command, against the new version started cold (update check switched off; the run on trial asks
no server either) to its first page command. Both under Xvfb, in interleaved runs; the ratio is the median of
the pairs. Between the click and the new version's first command lie: the click reaching the host
(apply_update), the update file checked once more and swapped in (its answer), the old process ending, the
waiter starting the new version (main reached), and the new version's own start, main to its first command,
printed beside the cold start's. A change that slows the swap, the waiter or the trial's records shows here.

The launcher offers the update from a local server (the newer release, signed with the test key), downloads
it and shows its notes; the button is found and clicked through the page's accessibility tree, as the desktop
tests do. That needs a session bus with the accessibility bus on it: the benchmark runs itself again under one
of its own (dbus-run-session, a private runtime folder), so that no desktop session's bus is used.

Usage: python3 bench/restart.py [runs=7]
"""

from __future__ import annotations

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from release_build import BIN, BUILD, ROOT, build_release

os.environ["DUNEKIT_BIN"] = str(BIN / "dunekit")
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Launcher  # noqa: E402
from release_server import ReleaseServer, sign  # noqa: E402

NEXT = BIN / "dunekit_bench_next"  # the same launcher as release 0.2.0
OWN_BUS = "DUNEKIT_BENCH_OWN_BUS"


def on_own_bus() -> None:
    """Runs this script again under a session bus and a runtime folder of its own; ends with its status."""
    with tempfile.TemporaryDirectory(prefix="dunekit-bench-runtime-") as runtime:
        environment = {**os.environ, OWN_BUS: "1", "XDG_RUNTIME_DIR": runtime}
        environment.pop("DISPLAY", None)
        done = subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", "-W", "ignore::DeprecationWarning",
                               *sys.argv], env=environment)
    sys.exit(done.returncode)


def trace_after(launcher, pattern: str, since_ms: int, timeout: float = 45) -> int:
    """The time of the first trace line matching `pattern` stamped at or after `since_ms`."""
    regex = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while True:
        for stamp, text in list(launcher.trace):
            if stamp >= since_ms and regex.fullmatch(text):
                return stamp
        if time.monotonic() > deadline:
            raise TimeoutError(f"no trace line {pattern!r} after {since_ms}")
        time.sleep(0.002)


def restart_ms(executable: bytes) -> dict[str, int]:
    """One update installed by a click: the times from the click to each step of the restart."""
    import accessible  # Debian's pyatspi: of the system's Python, which on_own_bus runs this script under
    with ReleaseServer(executable, sign(executable, "version:0.2.0")) as server:
        server.manifest = json.dumps({"version": "0.2.0", "date": "2026-12-01", "notes": ["Neu"],
                                      "download_url": server.url}).encode()
        with Launcher({"updater.json": json.dumps({"manifest_url": server.manifest_url})}) as launcher:
            launcher.wait_trace(r"emit update-ready .*", timeout=60)
            button = accessible.wait_for(launcher.proc.pid, "push button", "Installieren & Neustart")
            left, top, width, height = accessible.extents(button)
            subprocess.run(["xdotool", "mousemove", "--sync", str(left + width // 2), str(top + height // 2)],
                           check=True)
            time.sleep(0.3)  # the hover has settled: the click alone is timed
            clicked = int(time.monotonic() * 1000)
            subprocess.run(["xdotool", "click", "1"], check=True)
            applied = trace_after(launcher, r"arrive apply_update", clicked)
            installed = trace_after(launcher, r"answer apply_update .*", applied)
            if launcher.proc.wait(45) != 0:
                raise RuntimeError(f"the old version ended with {launcher.proc.returncode}: {launcher.other_stderr}")
            ended = int(time.monotonic() * 1000)
            new_main = trace_after(launcher, r"main", ended - 50)
            first = trace_after(launcher, r"arrive get_boot_state", new_main)
            trace_after(launcher, r'answer get_boot_state \{"ok":\{"mode":"\w+","version":"0\.2\.0".*', first)
            return {"click to apply_update": applied - clicked, "click to the update swapped in": installed - clicked,
                    "click to old process ended": ended - clicked,
                    "click to new version's main": new_main - clicked,
                    "click to new version's first command": first - clicked}


def cold_ms() -> tuple[int, int]:
    """A cold start of the new version: the times from its process start to main and to its first command."""
    with Launcher({"updater.json": json.dumps({"enabled": False})}, binary=NEXT) as launcher:
        entry, _ = launcher.wait_trace(r"main")
        first, _ = launcher.wait_trace(r"arrive get_boot_state")
        return entry - launcher.started_ms, first - launcher.started_ms


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    if not os.environ.get(OWN_BUS):
        build_release()
        subprocess.run(["cmake", "--build", str(BUILD), "-j2", "--target", "dunekit_bench_next"], check=True,
                       stdout=subprocess.DEVNULL)
        on_own_bus()
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
    executable = NEXT.read_bytes()
    steps: list[dict[str, int]] = []
    cold: list[tuple[int, int]] = []
    for _ in range(runs):
        steps.append(restart_ms(executable))
        cold.append(cold_ms())
    print(f"restart into the new version, median of {runs} interleaved runs under Xvfb:")
    for name in steps[0]:
        print(f"  {name}: {statistics.median(step[name] for step in steps):.0f} ms")
    restarts = [step["click to new version's first command"] for step in steps]
    own_start = [step["click to new version's first command"] - step["click to new version's main"] for step in steps]
    print(f"  the new version's own start, main to first command: {statistics.median(own_start):.0f} ms")
    print(f"  cold start of the same executable: main {statistics.median(entry for entry, _ in cold):.0f} ms, first "
          f"command {statistics.median(first for _, first in cold):.0f} ms (main to first command "
          f"{statistics.median(first - entry for entry, first in cold):.0f} ms)")
    pairs = statistics.median(restart / first for restart, (_, first) in zip(restarts, cold))
    print(f"  restart / cold start {pairs:.2f} (pairwise median; the restart holds a cold start and what the "
          f"swap, the old process's end and the waiter add)")


if __name__ == "__main__":
    main()
