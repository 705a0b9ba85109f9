"""Runs the built launcher under a private Xvfb: photographs the splash once its entrance has played and the
launcher once it is really painted (not merely grown to its size), then ends it."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import SCREENS, Launcher  # noqa: E402
from screens import Photographer  # noqa: E402
from xscreen import Screen  # noqa: E402

with Launcher() as launcher, Screen() as screen:
    photographer = Photographer(launcher, screen, "^DuneKIT$")
    splash = photographer.splash().save_png(SCREENS / "run-splash.png")
    main = photographer.launcher_store().save_png(SCREENS / "run-launcher.png")
print(f"splash:   {splash}")
print(f"launcher: {main}")
