"""The launcher's window under the X11 window managers people use: the launcher shape reached at every start,
not kept above other windows, maximised and restored by a double click on its top bar, moved by a drag,
and fitted to small and scaled screens.

A fault of one start in ten cannot pass the 20 starts per window manager (0.9^20 is about 0.12).

Named to run last in the suite: the window managers' displays come and go, and the session's accessibility
bus, which the earlier tests drive the page through, must not depend on them.
"""

import json
import time
import unittest

from desktops import SHORT_SPLASH, Desktop, Seen, raise_other_window, seen, settle, stacking
from harness import Launcher, free_port, x
from xscreen import Rect, Screen

STARTS = 20
CONTINUES = 10  # from the update screen: the fault showed in 5 of 7
LAUNCHER = (200, 90, 1520, 900)  # centred on 1920 x 1080
MAXIMISED = "_NET_WM_STATE_MAXIMIZED_VERT"


def update_error_files() -> dict[str, str]:
    """A newer version whose download address nothing listens at: the update screen opens and goes straight
    to its error phase, with "Weiter ohne Update"."""
    manifest = {"version": "0.2.0", "date": "2026-03-01", "notes": ["Neue Bibliothek"],
                "download_url": f"http://127.0.0.1:{free_port()}/dunekit.exe"}
    return {"updater.json": "{}", "latest.json": json.dumps(manifest)}


def click_continue_without_update(screen: Screen, launcher: Launcher, wid: str) -> None:
    """Clicks "Weiter ohne Update", the white button at the left of the update card's error phase."""
    settle(launcher, wid, (960, 640))
    found: list[tuple[int, int]] = []

    def shown() -> bool:
        now = seen(launcher, wid)
        column = screen.grab(Rect(now.x + 240, now.y, 1, now.height))
        found[:] = [(now.x + 260, now.y + py) for py in range(column.height) if column.at(0, py) == (255, 255, 255)]
        return bool(found)

    if not wait_for(shown):
        raise AssertionError("no 'Weiter ohne Update' button on the update screen")
    x("xdotool", "mousemove", str(found[len(found) // 2][0]), str(found[len(found) // 2][1]), "click", "1")


def rect(now: Seen) -> tuple[int, int, int, int]:
    return now.x, now.y, now.width, now.height


def wait_for(predicate, timeout: float = 15) -> bool:
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class LauncherShapeUnderWindowManagers(unittest.TestCase):
    def check(self, wm: str) -> None:
        with Desktop(wm):
            wrong = []
            for run in range(STARTS):
                with Launcher(SHORT_SPLASH) as launcher:
                    wid = launcher.window("^DuneKIT$")
                    self.assertEqual(launcher.answer("splash_done"), {"ok": None})
                    now = settle(launcher, wid, LAUNCHER[2:])
                    if rect(now) != LAUNCHER or "_NET_WM_STATE_ABOVE" in now.states:
                        wrong.append(f"start {run}: {rect(now)} {now.states}")
                    if run == STARTS - 1:
                        self.check_window_operations(launcher, wid, wm)
            self.assertEqual(wrong, [], f"{len(wrong)} of {STARTS} starts under {wm} ended wrong")

    def check_window_operations(self, launcher: Launcher, wid: str, wm: str) -> None:
        # Another program's window, activated, ends above the launcher.
        other, other_id = raise_other_window()
        try:
            self.assertTrue(wait_for(lambda: stacking(wid)[-1:] == [other_id]),
                            f"{wm}: the other window stays below: {stacking(wid)} (launcher {int(wid)})")
        finally:
            other.terminate()
            other.wait()
        x("xdotool", "windowactivate", "--sync", wid, check=False)

        # A double click on the top bar's drag area maximises the window, a second one restores it.
        for expect_maximised in (True, False):
            x("xdotool", "mousemove", "--window", wid, str(seen(launcher, wid).width // 2), "20")
            x("xdotool", "click", "--repeat", "2", "--delay", "120", "1")
            self.assertTrue(wait_for(lambda: (MAXIMISED in seen(launcher, wid).states) == expect_maximised),
                            f"{wm}: double click, maximised should be {expect_maximised}: {seen(launcher, wid)}")
        self.assertEqual(settle(launcher, wid, LAUNCHER[2:]).size, LAUNCHER[2:])

        # A press and a move past the drag threshold moves the window with the pointer.
        before = seen(launcher, wid)
        x("xdotool", "mousemove", "--window", wid, str(before.width // 2), "20")
        x("xdotool", "mousedown", "1")
        for step in range(1, 11):
            x("xdotool", "mousemove_relative", "--", "12", "6")
            time.sleep(0.03)
        x("xdotool", "mouseup", "1")
        self.assertTrue(wait_for(lambda: seen(launcher, wid).x > before.x and seen(launcher, wid).y > before.y),
                        f"{wm}: the drag did not move the window from {rect(before)}: {seen(launcher, wid)}")

    def test_continuing_without_update_under_openbox(self):
        # The update screen's shape to the launcher's: under openbox most such starts ended at the minimum.
        with Desktop("openbox"):
            wrong = []
            for run in range(CONTINUES):
                with Launcher(update_error_files()) as launcher, Screen() as screen:
                    wid = launcher.window("^DuneKIT Update$")
                    click_continue_without_update(screen, launcher, wid)
                    self.assertEqual(launcher.answer("skip_update_to_main"), {"ok": None})
                    now = settle(launcher, wid, LAUNCHER[2:])
                    if rect(now) != LAUNCHER or "_NET_WM_STATE_ABOVE" in now.states:
                        wrong.append(f"start {run}: {rect(now)} {now.states}")
            self.assertEqual(wrong, [], f"{len(wrong)} of {CONTINUES} continues ended wrong")

    def test_openbox(self):
        self.check("openbox")

    def test_xfwm4(self):
        self.check("xfwm4")

    def test_icewm(self):
        self.check("icewm")

    def test_mutter(self):
        self.check("mutter")


class SmallAndScaledScreens(unittest.TestCase):
    def test_every_shape_fits_the_work_area(self):
        cases = [
            # window manager, screen, GDK scale
            ("openbox", 1366, 768, 1),
            ("icewm", 1366, 768, 1),  # its task bar takes the bottom of the screen
            ("openbox", 1920, 1080, 2),
        ]
        for wm, width, height, scale in cases:
            with self.subTest(wm=wm, screen=f"{width}x{height}", scale=scale), Desktop(wm, width, height) as desktop:
                with Launcher(env={"GDK_SCALE": str(scale)}) as launcher:
                    ax, ay, aw, ah = desktop.work_area()
                    wid = launcher.window("^DuneKIT$")
                    launcher.wait_trace("setup-done")

                    splash_w, splash_h = min(900 * scale, aw), min(540 * scale, ah)
                    splash = settle(launcher, wid, (splash_w, splash_h))
                    self.assertEqual(splash.size, (splash_w, splash_h))
                    # Centred on the screen where it fits.
                    self.assertEqual((splash.x, splash.y), ((width - splash_w) // 2, (height - splash_h) // 2))

                    launcher.answer("splash_done")
                    main_w, main_h = min(1520 * scale, aw), min(900 * scale, ah)
                    main = settle(launcher, wid, (main_w, main_h))
                    self.assertEqual(rect(main), (ax, ay, main_w, main_h) if main_w == aw else
                                     ((width - main_w) // 2, (height - main_h) // 2, main_w, main_h))
                    self.assertTrue(main.inside((ax, ay, aw, ah)), main)
                    # The user can still resize it, down to a minimum no larger than the window.
                    minimum = f"minimum size: {min(1100 * scale, main_w)} by {min(700 * scale, main_h)}"
                    self.assertIn(minimum, launcher.wait_size_hints(wid, minimum))
                    launcher.screenshot(f"small-{wm}-{width}x{height}-scale{scale}", wid)


if __name__ == "__main__":
    unittest.main()
