"""Comparing a photograph of the launcher with its reference image in tests/e2e/reference/.

A pixel matches when each of its channels lies within LEVELS of the range that the reference spans in the
pixel's 3 x 3 neighbourhood. A glyph edge that font hinting or antialiasing moves by one pixel therefore still
matches, while a changed colour, even a hairline one a few levels darker, or anything moved further does not.
A picture matches when at most STRAY_PIXELS pixels do not.
"""

from __future__ import annotations

import subprocess
from dataclasses import dataclass
from pathlib import Path

REFERENCES = Path(__file__).resolve().parent / "reference"
LEVELS = 3
STRAY_PIXELS = 8


@dataclass
class Comparison:
    differing: int  # pixels beyond the tolerance
    box: str  # bounding box of those pixels, WxH+X+Y
    mask: Path | None  # the differing pixels in white, where a mismatch was found

    def matches(self) -> bool:
        return self.differing <= STRAY_PIXELS


def size_of(png: Path) -> tuple[int, int]:
    width, height = subprocess.run(["identify", "-format", "%w %h", str(png)], check=True, capture_output=True,
                                   text=True).stdout.split()
    return int(width), int(height)


def compare(actual: Path, reference: Path, mask: Path) -> Comparison:
    """How far `actual` is from `reference`; writes the mask of differing pixels when there are any."""
    if size_of(actual) != size_of(reference):
        return Comparison(-1, f"size {size_of(actual)} instead of {size_of(reference)}", None)
    threshold = f"{LEVELS * 100 / 255:.4f}%"
    # Per channel: how far the actual pixel lies below the neighbourhood's minimum or above its maximum.
    command = [
        "convert",
        "(", str(reference), "-morphology", "Erode", "Square:1", str(actual), "-compose", "Minus_Src", "-composite", ")",
        "(", str(actual), "(", str(reference), "-morphology", "Dilate", "Square:1", ")", "-compose", "Minus_Src",
        "-composite", ")",
        "-compose", "Lighten", "-composite", "-separate", "-evaluate-sequence", "max", "-threshold", threshold,
        "-write", str(mask), "-format", "%[fx:round(mean*w*h)] %@", "info:",
    ]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    differing = int(out[0])
    if not differing:
        mask.unlink(missing_ok=True)
    return Comparison(differing, out[1] if len(out) > 1 else "", mask if differing else None)
