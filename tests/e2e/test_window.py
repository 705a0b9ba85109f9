"""The launcher's window as a user meets it: a frameless splash from the embedded page, then the launcher."""

import json
import socket
import time
import unittest

import accessible
import page_sequence
from harness import SCREEN_H, SCREEN_W, Launcher, WindowManager, x
from screens import wait_for_splash_entrance
from xscreen import Screen


def centred(width: int, height: int) -> tuple[int, int]:
    return (SCREEN_W - width) // 2, (SCREEN_H - height) // 2


class NormalStart(unittest.TestCase):
    def test_splash_then_launcher(self):
        with Launcher() as launcher:
            wid = launcher.window("^DuneKIT$")
            self.assertEqual(launcher.title(wid), "DuneKIT")
            self.assertTrue(launcher.is_undecorated(wid))

            self.assertEqual(launcher.answer("get_boot_state"),
                             {"ok": {"mode": "splash", "version": "0.1.1", "manifest": None}})
            splash = launcher.wait_geometry(wid, 900, 540)
            self.assertEqual((splash["width"], splash["height"]), (900, 540))
            self.assertEqual((splash["x"], splash["y"]), centred(900, 540))
            self.assertFalse(launcher.is_user_resizable(wid))

            # The page's first command is served only once the setup hook has returned.
            setup_ms, _ = launcher.wait_trace(r"setup-done")
            shown_ms, _ = launcher.wait_trace(r"answer get_boot_state .*")
            self.assertLessEqual(setup_ms, shown_ms)

            # The logo springs in, its star painted in the brand's warm colours, and the brand text's gradient
            # starts in magenta...
            with Screen() as screen:
                splash_frame = wait_for_splash_entrance(screen, wid)
            launcher.screenshot("splash", wid)
            # ...on the splash's near-black background, away from the glows.
            r, g, b = splash_frame.at(20, 520)
            self.assertTrue(max(r, g, b) < 24, (r, g, b))

            # The page starts the splash's timer only once it has that answer, and a timer never fires early:
            # the order of the two trace lines makes this bound hold on any machine.
            done_ms, _ = launcher.wait_trace(r"answer splash_done \{\"ok\":null\}")
            self.assertGreaterEqual(done_ms - shown_ms, 3400)
            main = launcher.wait_geometry(wid, 1520, 900)
            self.assertEqual((main["width"], main["height"]), (1520, 900))
            self.assertEqual((main["x"], main["y"]), centred(1520, 900))
            self.assertIn("minimum size: 1100 by 700", launcher.wait_size_hints(wid, "minimum size: 1100 by 700"))
            self.assertTrue(launcher.is_user_resizable(wid))
            self.assertEqual(launcher.title(wid), "DuneKIT")
            launcher.screenshot("launcher", wid)

            # The title bar's close button ends the program; what the page sent on the way is the sequence
            # the Windows tests play.
            accessible.click_button(launcher.proc.pid, "Schließen")
            self.assertEqual(launcher.proc.wait(45), 0)
            launcher.wait_trace(r"answer-window close .*")
            page_sequence.check(self, "normal_start", [text for _, text in launcher.trace])

    def test_closing_the_window_through_the_window_manager_ends_the_process(self):
        with WindowManager(), Launcher() as launcher:
            wid = launcher.window("^DuneKIT$")
            launcher.answer("get_boot_state")
            x("xdotool", "windowfocus", "--sync", wid)
            x("xdotool", "key", "--clearmodifiers", "alt+F4")
            self.assertEqual(launcher.proc.wait(45), 0)

    def test_the_window_answers_while_the_update_check_waits(self):
        # A server that accepts connections (the kernel does, on its listening socket) and never answers:
        # the check waits for it until its time limits end it, tens of seconds later.
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            port = silent.getsockname()[1]
            files = {"updater.json": json.dumps({"manifest_url": f"http://127.0.0.1:{port}/latest.json"})}
            with WindowManager(), Launcher(files) as launcher:
                wid = launcher.window("^DuneKIT$")
                # Loading the page takes the main loop: it runs while the check waits.
                launcher.wait_trace(r"page-loaded")
                launcher.screenshot("waiting-for-the-update-check", wid)
                # The window manager's close ends the program at once.
                x("xdotool", "windowfocus", "--sync", wid)
                x("xdotool", "key", "--clearmodifiers", "alt+F4")
                self.assertEqual(launcher.proc.wait(10), 0)
                launcher.stop()
                traced = [text for _, text in launcher.trace]
                # The check never ended, and the page's first command waited for it.
                self.assertIn("setup-start", traced)
                self.assertNotIn("setup-done", traced)
                self.assertFalse([text for text in traced if text.startswith(("arrive", "answer"))], traced)


if __name__ == "__main__":
    unittest.main()
