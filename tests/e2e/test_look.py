"""The look as a whole: each settled screen of the real launcher (the splash, the update screen's error phase and
the launcher's store and library pages) is photographed and compared with its reference image in
tests/e2e/reference/. After an intended change of the look, `scripts/renew-references` renews them.

A mismatch leaves the photograph and a mask of the differing pixels under build/screens/.
"""

from __future__ import annotations

import unittest

from harness import SCREENS
from reference_images import REFERENCES, STRAY_PIXELS, compare
from screens import photograph_screens


class Look(unittest.TestCase):
    def test_every_screen_looks_like_its_reference(self):
        frames = photograph_screens()
        self.assertEqual(sorted(frames), sorted(path.stem for path in REFERENCES.glob("*.png")),
                         "the photographed screens and the reference images differ in number or names")
        for name, frame in frames.items():
            with self.subTest(name):
                actual = frame.save_png(SCREENS / f"look-{name}.png")
                result = compare(actual, REFERENCES / f"{name}.png", SCREENS / f"look-{name}-differing.png")
                self.assertTrue(result.matches(),
                                f"{name}: {result.differing} pixels differ from the reference (at most "
                                f"{STRAY_PIXELS} may), within {result.box}; see {actual} and {result.mask}")


if __name__ == "__main__":
    unittest.main()
