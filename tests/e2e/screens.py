"""The launcher's screens photographed at moments when they hold still, so that two runs give the same picture:
the splash once its entrance has played, the update screen's error, download and notes phases, and the
launcher's two pages. Used by
the visual test, `scripts/renew-references`, `scripts/render-docs-pictures` and the headless `scripts/run`.

The pointer is parked outside the window first, so that nothing shows a hover look.
"""

from __future__ import annotations

import http.server
import json
import threading
import time
from typing import Callable

from harness import Launcher
from release_server import ReleaseServer, sign
from xscreen import Frame, Rect, Screen

SPLASH, UPDATE, LAUNCHER = (900, 540), (960, 640), (1520, 900)
BG = (10, 10, 12)  # the page's --bg
GLASS_PANEL = (17, 17, 19)  # the launcher's empty panel: #ffffff08 over --bg
WHITE = (255, 255, 255)
SEGMENT_LIT = (0xF2, 0xF2, 0xF4)

# The splash's entrance ends 2.65 s after it is shown (the bar fills last); the launcher follows at 3.4 s.
SPLASH_SETTLED_S = 2.75
SPLASH_ENDS_S = 3.4

# Points in the launcher's layout (window coordinates): the top bar's navigation pills.
STORE_PILL = (206, 28)
LIBRARY_PILL = (331, 28)


def close_to(colour: tuple[int, int, int], expected: tuple[int, int, int], tolerance: int) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def rows(frame: Frame, top: int, bottom: int) -> bytes:
    """The raw pixels of rows top to bottom (exclusive) of a frame."""
    return frame.data[top * frame.stride:bottom * frame.stride]


def splash_entered(frame: Frame) -> bool:
    """The splash's logo and brand have sprung in: the star at the logo's centre shows the brand's warm colours,
    and the brand text's gradient starts in magenta."""
    r, g, b = frame.at(450, 223)
    brand = (frame.at(px, 338) for px in range(366, 392))
    return r > 200 and 60 < g < 220 and b < 140 and any(r > 150 and b > 100 and g < 140 for r, g, b in brand)


def wait_for_splash_entrance(screen: Screen, wid: str, timeout: float = 45) -> Frame:
    """The splash's picture once its entrance has shown its logo and brand, however late the page paints them
    on a busy machine. The timeout is a limit for waiting, not a timing."""
    deadline = time.monotonic() + timeout
    while True:
        rect = screen.window_rect(wid)
        if rect is not None and (rect.width, rect.height) == SPLASH:
            frame = screen.grab(rect)
            if splash_entered(frame):
                return frame
        if time.monotonic() > deadline:
            raise TimeoutError("the splash's logo and brand did not show")
        time.sleep(0.02)


def update_files(download_url: str) -> dict[str, str]:
    """Beside the executable: an empty "updater.json" and a "latest.json" offering version 0.2.0."""
    manifest = {"version": "0.2.0", "date": "2026-03-01", "notes": ["Schnellerer Start", "Neue Bibliothek"],
                "download_url": download_url}
    return {"updater.json": "{}", "latest.json": json.dumps(manifest)}


# A signed stand-in release: its download passes the signature check and the screen shows the notes.
SIGNED_RELEASE = b"#!/bin/sh\n" + b"# stand-in release of the visual test\n" * 64


# The release signature of the update servers whose download never gets as far as checking it.
UNCHECKED_SIGNATURE = b"untrusted comment: never checked\n"


class UpdateServer:
    """An update server on 127.0.0.1 for the update screen's phases. By default its executable is 100 bytes
    long: a download of it fails at once, so the screen goes to its error phase with the same text on every run
    ("Download zu klein"). With `half=True` it announces 200,000 bytes, sends half of them and holds the
    connection until it is closed: the download stays at 50 %. With `held=True` it sends none of them and holds
    the connection until `release` is set: the screen stays in its download phase at 0 %, then, once released,
    goes to its error phase."""

    TOTAL = 200_000

    def __init__(self, half: bool = False, held: bool = False):
        release = self.release = threading.Event()
        announced, sent = (self.TOTAL, self.TOTAL // 2) if half else (self.TOTAL, 0) if held else (100, 100)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (name fixed by http.server)
                if self.path.endswith(".minisig"):
                    # Asked before the file: any text will do, the download never gets to check it.
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(UNCHECKED_SIGNATURE)))
                    self.end_headers()
                    self.wfile.write(UNCHECKED_SIGNATURE)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(announced))
                self.end_headers()
                self.wfile.write(b"\0" * sent)
                self.wfile.flush()
                if sent < announced:
                    release.wait(60)

            def log_message(self, *_args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/dunekit.exe"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def files(self) -> dict[str, str]:
        return update_files(self.url)

    def __enter__(self) -> "UpdateServer":
        return self

    def __exit__(self, *_exc) -> None:
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


class Photographer:
    """One running launcher, its window and a connection to the X server."""

    def __init__(self, launcher: Launcher, screen: Screen, title_regex: str = "^DuneKIT"):
        self.launcher = launcher
        self.screen = screen
        self.wid = launcher.window(title_regex)
        screen.move_pointer(0, 0)  # outside every shape of the centred window

    def rect(self) -> Rect:
        rect = self.screen.window_rect(self.wid)
        if rect is None:
            raise RuntimeError("the launcher's window is gone")
        return rect

    def photograph(self) -> Frame:
        return self.screen.grab(self.rect())

    def until_still(self, size: tuple[int, int], ready: Callable[[Frame], bool] = lambda _frame: True,
                    hold: float = 0.3, timeout: float = 15) -> Frame:
        """The window's picture once it has the given size, satisfies `ready` and has held still for `hold`."""
        deadline = time.monotonic() + timeout
        last: Frame | None = None
        since = time.monotonic()
        while True:
            frame = self.photograph()
            now = time.monotonic()
            if (frame.width, frame.height) != size or not ready(frame) or last is None or frame.data != last.data:
                last, since = frame, now
            elif now - since >= hold:
                return frame
            if now > deadline:
                raise TimeoutError(f"the window did not settle at {size[0]} x {size[1]}")
            time.sleep(0.03)

    def click(self, point: tuple[int, int]) -> None:
        rect = self.rect()
        self.screen.move_pointer(rect.x + point[0], rect.y + point[1])
        self.screen.click()
        self.screen.move_pointer(0, 0)

    # -- the screens -------------------------------------------------------------------------------------------

    def splash(self) -> Frame:
        """The splash after its entrance: logo, brand and a full bar, before the launcher replaces it."""
        self.launcher.wait_trace(r"answer get_boot_state .*")
        # Its animations run from the moment it is shown, when its warm glow replaces the cool near-black of the
        # blank view and the window (blue above red there).
        rect = self.rect()
        probe = Rect(rect.x + rect.width // 2, rect.y + 150, 1, 1)
        deadline = time.monotonic() + 10
        while True:
            red, _, blue = self.screen.grab(probe).at(0, 0)
            if red >= blue + 10:
                break
            if time.monotonic() > deadline:
                raise TimeoutError("the splash did not show")
            time.sleep(0.005)
        shown_at = time.monotonic()
        time.sleep(SPLASH_SETTLED_S)
        frame = self.until_still(SPLASH, hold=0.2, timeout=SPLASH_ENDS_S - SPLASH_SETTLED_S)
        if time.monotonic() - shown_at > SPLASH_ENDS_S or any(
                text.startswith("answer splash_done") for _, text in self.launcher.trace):
            raise RuntimeError("the splash ended while it was photographed")
        return frame

    def launcher_store(self) -> Frame:
        """The launcher as it opens, on its store page."""
        return self.until_still(LAUNCHER, lambda frame: close_to(frame.at(40, 800), GLASS_PANEL, 3))

    def launcher_library(self, store: Frame) -> Frame:
        """The library page, after a click on "Bibliothek" in the store's launcher."""
        self.click(LIBRARY_PILL)
        # Below the top bar the library's sub-tabs replace the store's tool bar.
        return self.until_still(LAUNCHER, lambda frame: rows(frame, 57, 117) != rows(store, 57, 117))

    def update_error(self) -> Frame:
        """The update screen's error phase, with its one way forward, "Weiter ohne Update"."""

        def button_shown(frame: Frame) -> bool:
            return any(frame.at(240, py) == WHITE for py in range(frame.height))

        return self.until_still(UPDATE, button_shown)

    def update_notes(self) -> Frame:
        """The update screen with the release notes and the two install buttons, once the download is ready."""
        self.launcher.wait_trace(r"answer mark_downloaded .*", timeout=30)

        def buttons_shown(frame: Frame) -> bool:
            return any(frame.at(240, py) == WHITE for py in range(frame.height))

        return self.until_still(UPDATE, buttons_shown)

    def update_download(self) -> Frame | None:
        """The update screen halfway through its download (with UpdateServer(half=True)): twelve of its 24
        segments lit. None when this build of the launcher has no download."""
        if self.launcher.answer("start_download") != {"ok": None}:
            return None
        # The twelfth segment of the card's bar (560 px card, centred; 29 px of border and padding each side).
        twelfth = (960 - 560) // 2 + 29 + round(11.5 * (502 - 23 * 4) / 24 + 11 * 4)
        return self.until_still(UPDATE, lambda frame: any(close_to(frame.at(twelfth, py), SEGMENT_LIT, 6)
                                                           for py in range(frame.height)))


def photograph_screens() -> dict[str, Frame]:
    """Every settled screen of the page, from two runs of the launcher: a normal start and a start that finds a
    newer version whose download fails."""
    frames: dict[str, Frame] = {}
    with Launcher() as launcher, Screen() as screen:
        photographer = Photographer(launcher, screen, "^DuneKIT$")
        frames["splash"] = photographer.splash()
        frames["launcher-store"] = photographer.launcher_store()
        frames["launcher-library"] = photographer.launcher_library(frames["launcher-store"])
    with UpdateServer() as server, Launcher(server.files()) as launcher, Screen() as screen:
        frames["update-error"] = Photographer(launcher, screen, "^DuneKIT Update$").update_error()
    with UpdateServer(half=True) as server, Launcher(server.files()) as launcher, Screen() as screen:
        download = Photographer(launcher, screen, "^DuneKIT Update$").update_download()
        if download is not None:
            frames["update-download"] = download
    with ReleaseServer(SIGNED_RELEASE, sign(SIGNED_RELEASE, "version:0.2.0")) as server, \
            Launcher(update_files(server.url)) as launcher, Screen() as screen:
        frames["update-notes"] = Photographer(launcher, screen, "^DuneKIT Update$").update_notes()
    return frames
