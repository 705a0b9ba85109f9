"""Photographs the built launcher's splash, update screen and launcher under a private Xvfb and writes them at
half size as the README's pictures under docs/. The update screen is shown halfway through its download; a
build without the download shows its error phase instead."""

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Launcher  # noqa: E402
from screens import Photographer, UpdateServer, photograph_screens  # noqa: E402
from xscreen import Screen  # noqa: E402


def update_screen_downloading():
    with UpdateServer(half=True) as server, Launcher(server.files()) as launcher, Screen() as screen:
        return Photographer(launcher, screen, "^DuneKIT Update$").update_download()


frames = photograph_screens()
pictures = {
    "splash": frames["splash"],
    "update": update_screen_downloading() or frames["update-error"],
    "launcher": frames["launcher-store"],
}
for name, frame in pictures.items():
    path = frame.save_png(ROOT / "docs" / f"{name}.png", "-resize", "50%")
    print(f"{name}: {path.relative_to(ROOT)} ({path.stat().st_size // 1024} KiB)")
