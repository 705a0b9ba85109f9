"""The page's three screens in the real launcher window, photographed under build/screens/ and checked at a
few pixels against the theme's colours: the splash and the launcher of a normal start, and the update screen
of a start that finds a newer version in a local "latest.json".

Expected colours are the theme's translucent fills composited over the page background --bg (#0a0a0c):
a fill of white at alpha a over a channel value c gives c + (255 - c) * a.
"""

from __future__ import annotations

import re
import subprocess
import time
import unittest
from pathlib import Path

from harness import Launcher, close_to, free_port, x
from screens import UpdateServer, update_files, wait_for_splash_entrance
from xscreen import Screen

BG = (10, 10, 12)  # --bg


def over(base: tuple[int, int, int], white_alpha: int) -> tuple[int, int, int]:
    """A white fill of the given 8-bit alpha composited over `base`."""
    return tuple(round(c + (255 - c) * white_alpha / 255) for c in base)  # type: ignore[return-value]


GLASS_PANEL = over(BG, 0x08)  # launcher page-empty: #ffffff08
GLASS_CARD = over(BG, 0x0F)  # update glass-card: #ffffff0f
SEGMENT_UNLIT = over(GLASS_CARD, 0x14)  # #ffffff14 on the card
SEGMENT_LIT = (0xF2, 0xF2, 0xF4)
CTA = (255, 255, 255)
ERROR_TEXT = (0xFF, 0x8E, 0x8E)

# The update screen's card: 560 px wide, centred in the 960 px update shape, 1px border and 28px padding.
CARD_LEFT, CARD_WIDTH = (960 - 560) // 2, 560
CONTENT_LEFT = CARD_LEFT + 1 + 28
CONTENT_WIDTH = CARD_WIDTH - 2 * (1 + 28)
SEGMENTS, SEGMENT_GAP = 24, 4


def segment_centre_x(index: int) -> int:
    width = (CONTENT_WIDTH - (SEGMENTS - 1) * SEGMENT_GAP) / SEGMENTS
    return round(CONTENT_LEFT + index * (width + SEGMENT_GAP) + width / 2)


class Image:
    """The pixels of a screenshot, read once (ImageMagick writes it as binary PPM)."""

    def __init__(self, png: Path):
        data = subprocess.run(["convert", str(png), "-depth", "8", "ppm:-"], check=True,
                              capture_output=True).stdout
        # The header is "P6 <width> <height> <maxval>" and one white-space byte; the pixels follow it. They
        # may themselves start with bytes that look like white space (#0a0a0c is two line feeds).
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", data)
        if not header:
            raise ValueError(f"not a binary PPM: {data[:20]!r}")
        self.width, self.height = int(header.group(1)), int(header.group(2))
        self.pixels = data[header.end():]

    def at(self, px: int, py: int) -> tuple[int, int, int]:
        offset = 3 * (py * self.width + px)
        return tuple(self.pixels[offset:offset + 3])  # type: ignore[return-value]

    def rows_where(self, px: int, colour: tuple[int, int, int], tolerance: int = 6) -> list[int]:
        return [py for py in range(self.height) if close_to(self.at(px, py), colour, tolerance)]


def photograph_until(launcher: Launcher, wid: str, name: str, ready, timeout: float = 45) -> Image:
    """Photographs the window until `ready(image)` holds: software rendering under Xvfb repaints late."""
    deadline = time.monotonic() + timeout
    while True:
        image = Image(launcher.screenshot(name, wid))
        if ready(image) or time.monotonic() > deadline:
            return image
        time.sleep(0.2)


class PageScreens(unittest.TestCase):
    def test_normal_start_splash_then_launcher(self):
        with Launcher() as launcher:
            wid = launcher.window("^DuneKIT$")
            launcher.answer("get_boot_state")
            with Screen() as screen:
                wait_for_splash_entrance(screen, wid)
            launcher.screenshot("page-splash", wid)

            launcher.wait_trace(r"answer splash_done .*")
            launcher.wait_geometry(wid, 1520, 900)
            # Left of the store's empty panel the launcher's own background shows; inside it the glass fill.
            image = photograph_until(launcher, wid, "page-launcher",
                                     lambda image: close_to(image.at(40, 800), GLASS_PANEL, 3))
            self.assertTrue(close_to(image.at(40, 800), GLASS_PANEL, 3), image.at(40, 800))
            self.assertTrue(close_to(image.at(5, 450), BG, 3), image.at(5, 450))

    def test_update_error_then_continue_to_the_launcher(self):
        # Nothing listens at the download address, so the download (or its start) fails at once.
        with Launcher(update_files(f"http://127.0.0.1:{free_port()}/dunekit.exe")) as launcher:
            wid = launcher.window("^DuneKIT")
            self.assertEqual(launcher.answer("get_boot_state")["ok"]["mode"], "update")
            launcher.wait_geometry(wid, 960, 640)

            def cta_shown(image: Image) -> bool:
                return bool(image.rows_where(CONTENT_LEFT + 12, CTA, 2))

            image = photograph_until(launcher, wid, "page-update-error", cta_shown)
            self.assertTrue(cta_shown(image), "no 'Weiter ohne Update' button on the update screen")
            self.assertTrue(close_to(image.at(20, 600), BG, 3), image.at(20, 600))
            button_rows = image.rows_where(CONTENT_LEFT + 12, CTA, 2)
            # Inside the card, just above the error text, the card's glass fill.
            card_rows = image.rows_where(CARD_LEFT + 10, GLASS_CARD, 3)
            self.assertTrue(card_rows, "no glass card fill at the card's left edge")
            # The error text sits above the button in its own colour.
            text_band = [image.at(px, py) for py in range(button_rows[0] - 40, button_rows[0])
                         for px in range(CONTENT_LEFT, CONTENT_LEFT + 200)]
            self.assertTrue(any(close_to(colour, ERROR_TEXT, 12) for colour in text_band))

            # "Weiter ohne Update": the host gives the window its launcher shape and the launcher appears.
            middle = button_rows[len(button_rows) // 2]
            x("xdotool", "mousemove", "--window", wid, "--sync", str(CONTENT_LEFT + 40), str(middle))
            x("xdotool", "click", "1")
            self.assertEqual(launcher.answer("skip_update_to_main"), {"ok": None})
            launcher.wait_geometry(wid, 1520, 900)
            image = photograph_until(launcher, wid, "page-update-skipped-launcher",
                                     lambda image: close_to(image.at(40, 800), GLASS_PANEL, 3))
            self.assertTrue(close_to(image.at(40, 800), GLASS_PANEL, 3), image.at(40, 800))

    def test_update_download_lights_half_the_segments(self):
        with UpdateServer(half=True) as server, Launcher(server.files()) as launcher:
            wid = launcher.window("^DuneKIT")
            self.assertEqual(launcher.answer("get_boot_state")["ok"]["mode"], "update")
            started = launcher.answer("start_download")
            self.assertEqual(started, {"ok": None})
            launcher.wait_geometry(wid, 960, 640)

            lit, unlit = segment_centre_x(11), segment_centre_x(12)

            def half_lit(image: Image) -> bool:
                rows = image.rows_where(lit, SEGMENT_LIT)
                return bool(rows) and close_to(image.at(unlit, rows[len(rows) // 2]), SEGMENT_UNLIT)

            # 50 % of 24 segments: the first twelve lit, the rest unlit.
            image = photograph_until(launcher, wid, "page-update-download", half_lit)
            rows = image.rows_where(lit, SEGMENT_LIT)
            self.assertTrue(rows, "no lit segment")
            row = rows[len(rows) // 2]
            colours = [image.at(segment_centre_x(index), row) for index in range(SEGMENTS)]
            expected = [SEGMENT_LIT] * 12 + [SEGMENT_UNLIT] * 12
            self.assertTrue(all(close_to(*pair) for pair in zip(colours, expected)), colours)
            card = image.at(CARD_LEFT + 10, row)
            self.assertTrue(close_to(card, GLASS_CARD, 3), card)


if __name__ == "__main__":
    unittest.main()
