"""Counting light pixels where the page is dark, fast enough to run on every frame of a window change.

A frame's pixels become one big integer per question ("is every channel of this pixel light?"), with one
bit at the first byte of each pixel that passes, so that frames and regions combine with a single `&` and
count with bit_count(), at C speed and without numpy. Pixels are 32-bit: blue, green, red, unused.
"""

from __future__ import annotations

from functools import lru_cache

from xscreen import Frame, Rect

# GTK's default window background is #f6f5f4; a pixel with every channel at or above this is "light".
LIGHT_MIN = 160
# A pixel with every channel at or below this is "dark": the page's own backgrounds are far below it.
DARK_MAX = 60

_LIGHT = bytes(1 if value >= LIGHT_MIN else 0 for value in range(256))
_DARK = bytes(1 if value <= DARK_MAX else 0 for value in range(256))


@lru_cache(maxsize=16)
def pixel_starts(width: int, height: int, stride: int) -> int:
    """A bit at the first byte of every pixel of a frame of this shape."""
    row = (b"\x01\x00\x00\x00" * width).ljust(stride, b"\x00")
    return int.from_bytes(row * height, "little")


def _passing(frame: Frame, table: bytes) -> int:
    flags = int.from_bytes(frame.data.translate(table), "little")
    # Blue, green and red of a pixel are its bytes 0, 1 and 2; the pixel passes when all three do.
    return flags & (flags >> 8) & (flags >> 16) & pixel_starts(frame.width, frame.height, frame.stride)


def light(frame: Frame) -> int:
    """The frame's light pixels."""
    return _passing(frame, _LIGHT)


def dark(frame: Frame) -> int:
    """The frame's dark pixels."""
    return _passing(frame, _DARK)


def dark_share(frames: list[Frame]) -> float:
    """The share of all the frames' pixels that are dark."""
    return sum(dark(frame).bit_count() for frame in frames) / sum(frame.width * frame.height for frame in frames)


def first_pixel(frame: Frame, bits: int) -> tuple[int, int] | None:
    """Frame coordinates of the first pixel whose bit is set, for a failure message."""
    if not bits:
        return None
    byte = ((bits & -bits).bit_length() - 1) // 8
    return (byte % frame.stride) // 4, byte // frame.stride


def newly_exposed(old: tuple[int, int], new: tuple[int, int]) -> list[Rect]:
    """The parts of a window of size `new` that lay outside its size `old`, in window coordinates: what a
    growth from `old` to `new` exposes. The page stays anchored at the window's top-left corner."""
    (old_width, old_height), (width, height) = old, new
    regions = []
    if width > old_width:
        regions.append(Rect(old_width, 0, width - old_width, height))
    if height > old_height:
        regions.append(Rect(0, old_height, min(width, old_width), height - old_height))
    return regions
