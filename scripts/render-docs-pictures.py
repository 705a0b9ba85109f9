"""Photographs the built launcher's splash, update screen and launcher under a private Xvfb and writes them at
half size as the README's pictures under docs/. The update screen is shown halfway through its download."""

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from screens import photograph_screens  # noqa: E402

frames = photograph_screens()
pictures = {
    "splash": frames["splash"],
    "update": frames["update-download"],
    "launcher": frames["launcher-store"],
}
for name, frame in pictures.items():
    path = frame.save_png(ROOT / "docs" / f"{name}.png", "-resize", "50%")
    print(f"{name}: {path.relative_to(ROOT)} ({path.stat().st_size // 1024} KiB)")
