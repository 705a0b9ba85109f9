"""No light pixel, ever: the launcher's window is watched frame by frame while it appears and at every change
of its size (the splash growing into the launcher, "Weiter ohne Update", maximising), and the area each change
newly exposes must never show a light pixel where the settled page is dark.

Each watch prints what it saw on stderr, one line per change, so a run also measures the flashes it guards.
"""

from __future__ import annotations

import contextlib
import os
import subprocess
import sys
import time
import unittest

import accessible
from harness import Launcher, WindowManager
from light_pixels import light, newly_exposed
from screens import UpdateServer
from window_changes import WAIT_S, Watch, wait_for_size, wait_for_window, watch
from xscreen import Frame, Rect, Screen

SPLASH, UPDATE, LAUNCHER = (900, 540), (960, 640), (1520, 900)


@contextlib.contextmanager
def busy_machine():
    """A busy process on every processor beside the launcher, as on a loaded machine: what the page paints
    between two of its states shows only when painting is slow."""
    hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 2)]
    try:
        yield
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()


def whole(size: tuple[int, int]) -> list[Rect]:
    return [Rect(0, 0, *size)]


def heading_shown(frames: list[Frame]) -> bool:
    """The update card's white heading is on the screen: the page, not just the blank dark view, is there."""
    return light(frames[0]).bit_count() >= 200


class NoLightFlash(unittest.TestCase):
    def assert_dark_throughout(self, seen: Watch) -> None:
        """Checked as a sub-test, so that the changes after a failing one are still watched and reported."""
        print(f"\n  {seen.summary()}", file=sys.stderr, end="")
        with self.subTest(seen.name):
            self.assertTrue(seen.settled_in_time, f"{seen.name}: the page never painted the area")
            self.assertGreaterEqual(seen.dark_share, 0.75, f"{seen.name}: the page never painted the area")
            self.assertEqual(seen.light_total, 0, seen.summary())

    def splash_shown_for(self, launcher: Launcher, seconds: float):
        """A test of whether the splash has been shown this long (its entrance animations keep it moving)."""

        def settled() -> bool:
            answered = [stamp for stamp, text in launcher.trace if text.startswith("answer get_boot_state")]
            return bool(answered) and time.monotonic() * 1000 >= answered[0] + seconds * 1000

        return settled

    def test_start_and_the_splash_growing_into_the_launcher(self):
        with Launcher() as launcher, Screen() as screen:
            wid = wait_for_window(launcher.proc.pid, "^DuneKIT$")
            # The logo has sprung in after 1.12 s; the bar still fills, a thin line on the dark ground.
            self.assert_dark_throughout(watch(screen, wid, "start", whole(SPLASH),
                                              settled=self.splash_shown_for(launcher, 1.6)))
            wait_for_size(screen, wid, LAUNCHER)
            self.assert_dark_throughout(watch(screen, wid, "splash to launcher", newly_exposed(SPLASH, LAUNCHER)))

    def test_start_on_the_update_screen_and_continuing_without_update(self):
        # The download is held without a byte: the update screen stays in its download phase while its start is
        # watched. Its own change to the error phase moves its white heading over what was dark, which a
        # comparison with the settled page would count as a flash.
        with UpdateServer(held=True) as server, Launcher(server.files()) as launcher, Screen() as screen:
            screen.move_pointer(0, 0)  # no hover over the page's buttons while it is watched
            wid = wait_for_window(launcher.proc.pid, "^DuneKIT Update$")
            wait_for_size(screen, wid, UPDATE)
            seen = watch(screen, wid, "start on the update screen", whole(UPDATE), ready=heading_shown)
            # The page stayed in its download phase throughout: its download started, and neither its end nor an
            # error has reached the page.
            self.assertEqual(launcher.answer("start_download"), {"ok": None})
            self.assertFalse([text for _, text in launcher.trace
                              if text.startswith(("emit update-error", "emit update-ready"))])
            self.assert_dark_throughout(seen)

            server.release.set()
            # On a busy machine the window grew while the update screen was still there, laid out anew at the
            # launcher's size with its white button where the launcher is dark.
            with busy_machine():
                accessible.click_button(launcher.proc.pid, "Weiter ohne Update")
                wait_for_size(screen, wid, LAUNCHER)
                seen = watch(screen, wid, "continue without update", newly_exposed(UPDATE, LAUNCHER))
            self.assert_dark_throughout(seen)
            self.assertEqual(launcher.answer("skip_update_to_main"), {"ok": None})

    def test_maximising_the_launcher(self):
        # Maximising needs a window manager.
        with WindowManager(), Launcher() as launcher, Screen() as screen:
            wid = wait_for_window(launcher.proc.pid, "^DuneKIT$")
            launcher.wait_trace(r"answer splash_done .*")
            before = settled_rect(screen, wid)
            # The launcher's "Maximieren" button: second of the three 46 px buttons at the top right.
            screen.move_pointer(before.x + before.width - 6 - 46 - 23, before.y + 28)
            screen.click()
            maximised = wait_for_size(screen, wid, (1920, 1080))
            self.assert_dark_throughout(watch(screen, wid, "maximise", newly_exposed(
                (before.width, before.height), (maximised.width, maximised.height))))


def settled_rect(screen: Screen, wid: str, hold: float = 0.5, timeout: float = WAIT_S) -> Rect:
    """The window's place once it has stopped changing."""
    deadline = time.monotonic() + timeout
    rect, since = screen.window_rect(wid), time.monotonic()
    while time.monotonic() < deadline:
        now = screen.window_rect(wid)
        if now != rect:
            rect, since = now, time.monotonic()
        elif time.monotonic() - since >= hold:
            return rect
        time.sleep(0.02)
    raise TimeoutError("the window kept changing")


if __name__ == "__main__":
    unittest.main()
