"""The launcher as a keyboard and screen-reader user meets it, through its accessibility tree (AT-SPI) and
the screen: the download's progress as a value that rises, the focus on each phase's next step and on each
screen as it appears, Tab going round the page without an empty stop, the focus rings, and the splash's end
state at once when the desktop asks for less motion."""

from __future__ import annotations

import http.server
import tempfile
import threading
import time
import unittest
from pathlib import Path

import pyatspi
from gi.repository import Atspi, GLib

import accessible
from harness import Launcher, SCREENS, x
from release_server import QuietServer, ReleaseServer, sign
from screens import SIGNED_RELEASE, SPLASH, UNCHECKED_SIGNATURE, UpdateServer, update_files
from xscreen import Frame, Rect, Screen

PROGRESS_NAME = "Download-Fortschritt"


def is_ring(colour: tuple[int, int, int]) -> bool:
    """A pixel of the web view's focus ring, a clear blue (47, 110, 187 here): nothing else on these dark
    screens is blue."""
    r, g, b = colour
    return b > 140 and b - r > 90 and b - g > 40


def ring_pixels(screen: Screen, node, margin: int = 6) -> tuple[int, Frame]:
    """How many pixels of the focus ring's colour lie around the node as the screen shows it, and that picture."""
    left, top, width, height = accessible.extents(node)
    frame = screen.grab(Rect(left - margin, top - margin, width + 2 * margin, height + 2 * margin))
    count = sum(is_ring(frame.at(px, py)) for py in range(frame.height) for px in range(frame.width))
    return count, frame


def wait_for_ring(screen: Screen, node, timeout: float = 30) -> tuple[int, Frame]:
    """The ring around the node once the page has painted it (it reaches the screen after the tree)."""
    deadline = time.monotonic() + timeout
    while True:
        count, frame = ring_pixels(screen, node)
        # Two pixels wide all round: far more than any stray pixel of antialiased text.
        if count > 200 or time.monotonic() > deadline:
            return count, frame
        time.sleep(0.1)


class SteppedRelease:
    """An update server whose executable comes in QUARTERS pieces, each sent only when the test releases it;
    the download then fails its signature check (there is no real one), which does not matter here."""

    QUARTERS = 4
    SIZE = 400_000

    def __init__(self):
        self.steps = threading.Semaphore(0)
        steps, size, quarters = self.steps, self.SIZE, self.QUARTERS

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (name fixed by http.server)
                if self.path == "/dunekit.exe.minisig":
                    # Asked before the file; the download fails its check once the file is whole.
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(UNCHECKED_SIGNATURE)))
                    self.end_headers()
                    self.wfile.write(UNCHECKED_SIGNATURE)
                    return
                if self.path != "/dunekit.exe":
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                for _ in range(quarters):
                    if not steps.acquire(timeout=120):
                        return
                    self.wfile.write(b"\0" * (size // quarters))
                    self.wfile.flush()

            def log_message(self, *_args):
                pass

        self.server = QuietServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/dunekit.exe"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def __enter__(self) -> "SteppedRelease":
        return self

    def __exit__(self, *_exc) -> None:
        for _ in range(self.QUARTERS):
            self.steps.release()
        self.server.shutdown()
        self.server.server_close()


class ValueEvents:
    """The value changes that an AT-SPI client is told of, from the launcher's progress bar. Events are
    delivered while `pump` runs the client's main loop, between the test's own questions to the tree."""

    def __init__(self):
        self.values: list[float] = []
        self._listener = Atspi.EventListener.new(self._on_event)
        for kind in ("object:property-change:accessible-value", "object:value-changed"):
            self._listener.register(kind)

    def _on_event(self, event) -> None:
        try:
            if event.source.get_role_name() == "progress bar":
                self.values.append(event.source.get_value_iface().get_current_value())
        except GLib.Error:
            pass

    def pump(self) -> None:
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def close(self) -> None:
        for kind in ("object:property-change:accessible-value", "object:value-changed"):
            self._listener.deregister(kind)


class UpdateScreen(unittest.TestCase):
    def test_the_download_progress_is_a_progress_bar_whose_value_rises(self):
        events = ValueEvents()
        try:
            with SteppedRelease() as release, Launcher(update_files(release.url)) as launcher:
                pid = launcher.proc.pid
                bar = accessible.wait_for(pid, "progress bar", PROGRESS_NAME)
                self.assertEqual(accessible.value_of(bar), 0)
                self.assertEqual(bar.queryValue().maximumValue, 100)
                # The screen opens with the focus on its heading: the first Tab goes on from there.
                accessible.wait_focused(pid, "heading", "Version 0.2.0")

                seen = [0.0]
                for _ in range(release.QUARTERS - 1):
                    release.steps.release()
                    # A piece may come in several reads, and the bar may move again while it is read: what
                    # counts is a value above the last one that the percentage shown agrees with.
                    deadline = time.monotonic() + 45
                    while True:
                        events.pump()
                        value, text = accessible.value_of(bar) or 0, accessible.text_of(bar)
                        if value > seen[-1] and text == f"{value:.0f}%" and accessible.value_of(bar) == value:
                            break
                        if time.monotonic() > deadline:
                            self.fail(f"the progress bar's value stayed at {seen[-1]} (shows {text!r})")
                        time.sleep(0.05)
                    seen.append(value)
                self.assertEqual(seen, sorted(set(seen)), seen)
                self.assertLess(seen[-1], 100)
                # A screen reader is told of the changes, not only able to ask: the events rise with the bar
                # and end at its value.
                deadline = time.monotonic() + 45
                while not events.values or events.values[-1] != accessible.value_of(bar):
                    events.pump()
                    if time.monotonic() > deadline:
                        self.fail(f"value events {events.values}, the bar at {accessible.value_of(bar)}")
                    time.sleep(0.05)
                self.assertEqual(events.values, sorted(events.values))
                self.assertGreaterEqual(len(set(events.values)), 3, events.values)
        finally:
            events.close()

    def test_the_focus_goes_to_each_phases_next_step_with_a_ring(self):
        cases = [
            ("notes", lambda: ReleaseServer(SIGNED_RELEASE, sign(SIGNED_RELEASE, "version:0.2.0")),
             "Installieren & Neustart"),
            ("error", UpdateServer, "Weiter ohne Update"),
        ]
        for name, server_of, next_step in cases:
            with self.subTest(name), server_of() as server, Launcher(update_files(server.url)) as launcher, \
                    Screen() as screen:
                pid = launcher.proc.pid
                launcher.window("^DuneKIT Update$")
                button = accessible.wait_for(pid, "push button", next_step)
                accessible.wait_focused(pid, "push button", next_step)
                count, frame = wait_for_ring(screen, button)
                frame.save_png(SCREENS / f"a11y-{name}-focus.png")
                self.assertGreater(count, 200, f"no focus ring around {next_step!r}")
                # The window buttons are named by their tooltip alone, so a reader says each once.
                for label in ("Minimieren", "Maximieren", "Schließen"):
                    window_button = accessible.wait_for(pid, "push button", label)
                    self.assertEqual((window_button.name, window_button.description), (label, ""))
                if name == "notes":
                    notes = accessible.wait_for(pid, "list")
                    self.assertEqual([notes.getChildAtIndex(i).getRoleName() for i in range(notes.childCount)],
                                     ["list item", "list item"])
                else:
                    # The button says why there is no update; Return takes it, and the launcher opens with
                    # the focus on the page it shows.
                    self.assertEqual(button.description, "Download zu klein")
                    x("xdotool", "key", "--window", launcher.window("^DuneKIT Update$"), "Return")
                    self.assertEqual(launcher.answer("skip_update_to_main"), {"ok": None})
                    accessible.wait_focused(pid, "push button", "Store")


def tab(wid: str, backwards: bool = False) -> None:
    x("xdotool", "key", "--window", wid, "shift+Tab" if backwards else "Tab")


class NormalStart(unittest.TestCase):
    def test_each_screen_opens_with_the_focus_in_the_page_and_tab_goes_round_it(self):
        with Launcher() as launcher:
            pid = launcher.proc.pid
            wid = launcher.window("^DuneKIT$")
            accessible.wait_focused(pid, "image", "DuneKIT")
            launcher.wait_trace(r"answer splash_done .*")
            accessible.wait_focused(pid, "push button", "Store")
            store = accessible.wait_for(pid, "push button", "Store")
            self.assertIn("current:page", store.getAttributes())

            # One round of Tab: every stop is a control of the page, and the round ends where it began.
            stops = []
            for _ in range(20):
                tab(wid)
                deadline = time.monotonic() + 10
                while not (focused := accessible.focused_in_page(pid)) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(len(focused), 1, f"after {[name for _, name in stops]}: focused {focused}")
                stops.append(focused[0])
                if focused[0] == ("push button", "Store"):
                    break
            names = [name for _, name in stops]
            self.assertEqual(names[-1], "Store", names)
            self.assertEqual(names[0], "Bibliothek")
            self.assertIn("Downloads", names)
            # And back: Shift+Tab from the first control goes round to the last.
            tab(wid, backwards=True)
            accessible.wait_focused(pid, "push button", "DuneKIT Menü")
            tab(wid, backwards=True)
            accessible.wait_focused(pid, "push button", "Downloads")

            # The library's sub-tabs: one stop, the chosen one selected; the arrow keys choose another.
            accessible.click_button(pid, "Bibliothek")
            games = accessible.wait_for(pid, "page tab", "Spiele")
            self.assertTrue(accessible.has_state(games, pyatspi.STATE_SELECTED))
            games.queryComponent().grabFocus()
            accessible.wait_focused(pid, "page tab", "Spiele")
            x("xdotool", "key", "--window", wid, "Right")
            accessible.wait_focused(pid, "page tab", "Apps und Editoren")
            apps = accessible.wait_for(pid, "page tab", "Apps und Editoren")
            self.assertTrue(accessible.has_state(apps, pyatspi.STATE_SELECTED))
            self.assertFalse(accessible.has_state(games, pyatspi.STATE_SELECTED))

            # The search field: the next stop after the sub-tabs, ringed on its glass box.
            with Screen() as screen:
                tab(wid)
                accessible.wait_focused(pid, "entry", "Bibliothek durchsuchen")
                field = accessible.wait_for(pid, "entry", "Bibliothek durchsuchen")
                # The ring lies around the field's label, the glass box, not the bare input.
                label = field.parent
                count, frame = wait_for_ring(screen, label)
                frame.save_png(SCREENS / "a11y-search-focus.png")
                self.assertGreater(count, 200, "no focus ring around the search field")


def reduced_motion_settings() -> Path:
    """A GTK settings file that turns the desktop's animations off, as a user who asks for less motion has it."""
    home = Path(tempfile.mkdtemp(prefix="dunekit-e2e-config-"))
    (home / "gtk-3.0").mkdir()
    (home / "gtk-3.0" / "settings.ini").write_text("[Settings]\ngtk-enable-animations=false\n")
    return home


def logo_shown(frame: Frame) -> bool:
    """The logo's star in the brand's warm colours at the logo's centre (its first picture may lack the image)."""
    r, g, b = frame.at(450, 223)
    return r > 200 and 60 < g < 220 and b < 140


# The splash made longer through the test hook of test builds, so that its second picture is taken well before
# it ends also on a slow machine.
LONG_SPLASH_MS = 6000


class ReducedMotion(unittest.TestCase):
    # The last pixels of the splash bar's fill, in window coordinates.
    BAR_END = (535, 371)

    def test_the_splash_shows_its_end_state_at_once_and_still_lasts_its_time(self):
        config = reduced_motion_settings()
        try:
            hooks = {"dunekit-test-hooks.js": f"globalThis.dunekitSplashMs = {LONG_SPLASH_MS};"}
            with Launcher(hooks, env={"XDG_CONFIG_HOME": str(config)}) as launcher, Screen() as screen:
                wid = launcher.window("^DuneKIT$")
                launcher.answer("get_boot_state")
                deadline = time.monotonic() + 45
                while True:
                    rect = screen.window_rect(wid)
                    if rect and (rect.width, rect.height) == SPLASH:
                        first = screen.grab(rect)
                        if logo_shown(first):
                            break
                    if time.monotonic() > deadline:
                        self.fail("the splash's logo did not show")
                    time.sleep(0.01)
                # Without the preference the bar fills from 0.45 s to 2.65 s and the brand slides in from
                # 0.35 s: the picture in which the logo first shows would hold neither.
                first.save_png(SCREENS / "a11y-reduced-motion-first.png")
                time.sleep(1.5)
                later = screen.grab(rect)
                later.save_png(SCREENS / "a11y-reduced-motion-later.png")
                self.assertNotIn("answer splash_done", " ".join(t for _, t in launcher.trace),
                                 "the splash ended before its second picture")
                differing = sum(first.at(px, py) != later.at(px, py)
                                for py in range(150, 380) for px in range(300, 600))
                self.assertLessEqual(differing, 8, "the splash changed between its two pictures")
                r, g, b = first.at(*self.BAR_END)
                self.assertTrue(r > 200 and g > 150, f"the bar is not full at once: {(r, g, b)}")

                shown_ms, _ = launcher.wait_trace(r"answer get_boot_state .*")
                done_ms, _ = launcher.wait_trace(r"answer splash_done .*")
                self.assertGreaterEqual(done_ms - shown_ms, LONG_SPLASH_MS)
                launcher.wait_geometry(wid, 1520, 900)
                accessible.wait_for(launcher.proc.pid, "push button", "Bibliothek")
        finally:
            for path in sorted(config.rglob("*"), reverse=True):
                path.unlink() if path.is_file() else path.rmdir()
            config.rmdir()


if __name__ == "__main__":
    unittest.main()
