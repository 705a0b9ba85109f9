"""Watching the launcher's window while it appears or changes size: every frame of the area a change newly
exposes is checked for light pixels, against the page as it looks once it has settled there.

Under Xvfb the page is drawn in software, so a new area stays unpainted for a visible while; whatever the
window shows there meanwhile is what a user sees.
"""

from __future__ import annotations

import subprocess
import time
from dataclasses import dataclass, field
from typing import Callable

from harness import SCREENS
from light_pixels import dark, dark_share, first_pixel, light
from xscreen import Frame, Rect, Screen

# An area has settled once it has held still this long, painted dark over most of it by the page.
HOLD_S = 0.4
MIN_DARK_SHARE = 0.75
# Limits for waiting, not timings: under the sanitizers on a busy machine the launcher starts and paints many
# times slower than here.
WAIT_S = 45


@dataclass
class Watch:
    """What was seen of one change of the window."""

    name: str
    frames: int = 0
    light_frames: int = 0
    light_total: int = 0
    light_most: int = 0
    first_light: tuple[int, int] | None = None  # window coordinates
    light_seconds: float = 0.0  # from the first frame with light pixels to the last
    pictures: list[str] = field(default_factory=list)  # the frames with the most light pixels, as saved
    dark_share: float = 0.0
    seconds: float = 0.0
    settled_in_time: bool = False
    settled: list[Frame] = field(default_factory=list)

    def summary(self) -> str:
        where = f", first at {self.first_light}, seen for {self.light_seconds:.2f} s" if self.first_light else ""
        return (f"{self.name}: {self.light_total} light pixels in {self.light_frames} of {self.frames} frames "
                f"over {self.seconds:.2f} s (most in one frame: {self.light_most}{where})"
                + ("" if self.settled_in_time else "; it never settled")
                + (f"; frames: {', '.join(self.pictures)}" if self.pictures else ""))


def wait_for_window(pid: int, name_regex: str, timeout: float = WAIT_S) -> str:
    """The launcher's visible window, asked for without pause so that its first frames are not missed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name_regex],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
    raise TimeoutError(f"no visible window named {name_regex!r}")


def wait_for_size(screen: Screen, wid: str, size: tuple[int, int], timeout: float = WAIT_S) -> Rect:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rect = screen.window_rect(wid)
        if rect and (rect.width, rect.height) == size:
            return rect
        time.sleep(0.001)
    raise TimeoutError(f"the window did not reach {size[0]} x {size[1]}: {screen.window_rect(wid)}")


def watch(screen: Screen, wid: str, name: str, regions: list[Rect], settled: Callable[[], bool] | None = None,
          ready: Callable[[list[Frame]], bool] | None = None, timeout: float = WAIT_S) -> Watch:
    """Photographs `regions` of the window (window coordinates) as often as it can, from now until they have
    settled, then counts in every frame the light pixels where the settled page is dark.

    An area settles when it has held still for HOLD_S, or, for one that keeps animating, when `settled()`
    holds; either way only once the page has painted it mostly dark and, when given, `ready(frames)` holds
    (the page's own content is in place: a blank dark view that holds still is not the page yet).

    The settled frames are the reference for every frame before them, so the page must not change its own
    content while it is watched: a test holds the page in one state for that long.
    """
    result = Watch(name)
    started = time.monotonic()
    # Light pixels are rare: only the frames that have any are kept, to be checked against the end.
    with_light: list[list[tuple[Frame, int]]] = []
    previous: list[bytes] = []
    still_since = started
    while True:
        rect = screen.window_rect(wid)
        if rect is None:
            raise RuntimeError("the window went away while it was watched")
        frames = [screen.grab(Rect(rect.x + r.x, rect.y + r.y, r.width, r.height)) for r in regions]
        result.frames += 1
        now = frames[-1].taken
        lights = [light(frame) for frame in frames]
        if any(lights):
            with_light.append(list(zip(frames, lights)))
        if [frame.data for frame in frames] != previous:
            still_since = now
            previous = [frame.data for frame in frames]
        held = settled() if settled else now - still_since >= HOLD_S
        if held and dark_share(frames) >= MIN_DARK_SHARE and (ready is None or ready(frames)):
            result.settled_in_time = True
            break
        if now - started > timeout:
            break
    result.seconds = time.monotonic() - started
    result.settled = frames
    result.dark_share = dark_share(frames)
    dark_at_end = [dark(frame) for frame in frames]
    light_times = []
    worst: list[tuple[int, Frame]] = []
    for group in with_light:
        flashes = [bits & dark_at_end[index] for index, (_, bits) in enumerate(group)]
        count = sum(bits.bit_count() for bits in flashes)
        if not count:
            continue
        result.light_frames += 1
        worst.append((count, group[max(range(len(flashes)), key=lambda index: flashes[index].bit_count())][0]))
        light_times.append(group[-1][0].taken)
        result.light_total += count
        result.light_most = max(result.light_most, count)
        if result.first_light is None:
            index = next(index for index, bits in enumerate(flashes) if bits)
            px, py = first_pixel(group[index][0], flashes[index])
            result.first_light = (regions[index].x + px, regions[index].y + py)
    if light_times:
        result.light_seconds = light_times[-1] - light_times[0]
    # What a flash looked like, for whoever reads the failure: the frames with the most light pixels.
    for rank, (_, frame) in enumerate(sorted(worst, key=lambda seen: -seen[0])[:3]):
        picture = SCREENS / f"flash-{name.replace(' ', '-')}-{rank}.png"
        frame.save_png(picture)
        result.pictures.append(str(picture))
    return result
