"""Runs the built launcher under a private Xvfb: photographs the splash and the launcher, then ends it."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Launcher  # noqa: E402

with Launcher() as launcher:
    wid = launcher.window("^DuneKIT")
    launcher.answer("get_boot_state")
    time.sleep(1.6)  # the logo and brand have finished their entrance
    splash = launcher.screenshot("run-splash", wid)
    launcher.wait_trace(r"answer splash_done .*")
    launcher.wait_geometry(wid, 1520, 900)
    time.sleep(0.5)
    main = launcher.screenshot("run-launcher", wid)
print(f"splash:   {splash}")
print(f"launcher: {main}")
