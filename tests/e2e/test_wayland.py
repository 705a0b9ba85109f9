"""The launcher under a Wayland compositor (headless weston): it starts, reaches the launcher shape fully on
the output although the compositor places its windows, and its code asks for no pointer that is not there."""

import time
import unittest

from desktops import SHORT_SPLASH, Weston
from harness import Launcher


class UnderWeston(unittest.TestCase):
    def test_the_launcher_shape_ends_fully_on_the_output(self):
        with Weston() as weston, Launcher(SHORT_SPLASH, env=weston.env) as launcher:
            self.assertEqual(launcher.answer("get_boot_state")["ok"]["mode"], "splash")
            self.assertEqual(launcher.answer("splash_done"), {"ok": None})
            # The compositor shows the new size a moment later; photograph until it does.
            deadline = time.monotonic() + 20
            while True:
                shot = weston.screenshot("weston-launcher")
                window = weston.dark_window(shot)
                if window[2:] == (1520, 900) or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            # Cut off by an output edge, the window would show smaller.
            self.assertEqual(window[2:], (1520, 900), window)
            left, top, width, height = window
            self.assertTrue(left >= 0 and top >= 0 and left + width <= 1920 and top + height <= 1080, window)
            launcher.stop()
            # A seat-less compositor: GTK and the web process still name the missing keyboard while they
            # start, but nothing asks for a pointer.
            pointer = [line for line in launcher.other_stderr if "pointer" in line or "get_position" in line]
            self.assertEqual(pointer, [])


if __name__ == "__main__":
    unittest.main()
