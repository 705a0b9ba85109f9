"""The library's search field in the real launcher: typing shows the text and nothing else; the web view's own
clear glyph, which it draws at the right of a search field once it holds text, must not appear."""

from __future__ import annotations

import subprocess
import unittest

from harness import Launcher
from screens import LAUNCHER, Photographer, rows
from xscreen import Frame, Screen

# The field in the library's tool bar (window coordinates): 380 px wide from x = 22, rows 114 to 148.
FIELD_TOP, FIELD_BOTTOM = 114, 148
TEXT_AREA = (56, 140)  # where the first letters go, right of the search icon
# Never reached by a short text; the clear glyph sat at about x = 380. The field's rounded end from x = 393 on
# carries the focus ring, whose antialiased rim a repaint may draw a few levels lighter or darker.
RIGHT_END = (260, 393)


def columns(frame: Frame, left: int, right: int) -> list[bytes]:
    """The field's rows, cut to the columns left to right (exclusive)."""
    return [rows(frame, y, y + 1)[4 * left:4 * right] for y in range(FIELD_TOP, FIELD_BOTTOM)]


def changed_pixels(before: Frame, after: Frame, left: int, right: int) -> int:
    """How many pixels of the field between the columns left and right differ between the two pictures."""
    return sum(old[i:i + 3] != new[i:i + 3] for old, new in zip(columns(before, left, right),
                                                                 columns(after, left, right))
               for i in range(0, len(old), 4))


class LibrarySearch(unittest.TestCase):
    def test_typed_text_shows_without_a_clear_glyph(self):
        with Launcher() as launcher, Screen() as screen:
            photographer = Photographer(launcher, screen, "^DuneKIT$")
            library = photographer.launcher_library(photographer.launcher_store())

            photographer.click((200, (FIELD_TOP + FIELD_BOTTOM) // 2))
            # Keys pressed before the field has the focus would go elsewhere: wait for its caret and focus ring,
            # which the same paint brings; the empty focused field is what the typed text is compared with.
            focused = photographer.until_still(
                LAUNCHER, lambda frame: changed_pixels(library, frame, *TEXT_AREA) > 0, hold=0.3)
            subprocess.run(["xdotool", "type", "--delay", "20", "Dune"], check=True)
            # The caret blinks after the text, on and off for 0.6 s each: a picture that held still for 0.3 s
            # shows every letter typed and whatever the field draws along with them.
            typed = photographer.until_still(
                LAUNCHER, lambda frame: changed_pixels(focused, frame, *TEXT_AREA) > 50, hold=0.3)

            self.assertGreater(changed_pixels(focused, typed, *TEXT_AREA), 50, "the text did not show")
            self.assertEqual(changed_pixels(focused, typed, *RIGHT_END), 0,
                             "something appeared at the right end of the search field")


if __name__ == "__main__":
    unittest.main()
