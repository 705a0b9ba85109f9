"""Photographs every settled screen of the built launcher under a private Xvfb and writes the pictures as the
visual test's references (tests/e2e/reference/). Run after an intended change of the look, and look at them."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from reference_images import REFERENCES  # noqa: E402
from screens import photograph_screens  # noqa: E402

frames = photograph_screens()
REFERENCES.mkdir(parents=True, exist_ok=True)
for stale in REFERENCES.glob("*.png"):
    if stale.stem not in frames:
        stale.unlink()
for name, frame in frames.items():
    path = frame.save_png(REFERENCES / f"{name}.png")
    print(f"{name}: {path.relative_to(Path.cwd()) if path.is_relative_to(Path.cwd()) else path}")
