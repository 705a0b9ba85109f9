"""Start-up figures of the real launcher under Xvfb: time from process start to the first get_boot_state
reaching the host, to the setup hook's end, and the host process's peak memory. Median of N runs.

Usage: python3 bench/startup.py [runs] [file=content ...]   (files are placed beside the executable)
"""

import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Launcher  # noqa: E402


def measure(files: dict[str, str]) -> tuple[int, int, int, int]:
    with Launcher(files) as launcher:
        main_ms, _ = launcher.wait_trace(r"main")
        setup_ms, _ = launcher.wait_trace(r"setup-done")
        boot_ms, _ = launcher.wait_trace(r"arrive get_boot_state")
        launcher.wait_trace(r"answer get_boot_state .*")
        time.sleep(1.5)  # the first screen has painted and animated
        rss = launcher.peak_rss_kib()
        return boot_ms - launcher.started_ms, setup_ms - launcher.started_ms, main_ms - launcher.started_ms, rss


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    files = dict(arg.split("=", 1) for arg in sys.argv[2:])
    results = [measure(files) for _ in range(runs)]
    boot, setup, entry, rss = (statistics.median(column) for column in zip(*results))
    print(f"runs={runs} median: main reached {entry} ms, setup done {setup} ms, "
          f"first get_boot_state {boot} ms after process start; peak RSS {rss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
