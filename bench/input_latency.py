"""How quickly the launcher answers the pointer: the median time from an input event reaching the X server
to the first changed pixel on screen, for a hover on a navigation pill, a hover on a glass icon button, a
click on a page tab ("Store" / "Bibliothek") and a hover on a window button. Measured in the real launcher
under Xvfb, where the page is drawn in software as on many virtual machines and remote desktops.

The floors are the same launcher built with a page that has no backdrop blur (the `dunekit_noblur` target)
and with a page that has no decoration at all: no shadow, blur, filter, gradient or image (`dunekit_plain`),
both built on demand; each action is printed with its ratio to each floor. The tab click's goal is a ratio
to the plain page: what the look costs is ours to cut, the rest is the web view's software path.

Usage: python3 bench/input_latency.py [samples per action] [launcher] [no-blur launcher] [plain launcher]
"""

from __future__ import annotations

import random
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import BIN, Launcher  # noqa: E402
from xscreen import Frame, Rect, Screen  # noqa: E402

FLOOR_BIN = BIN.parent / "dunekit-noblur"
PLAIN_BIN = BIN.parent / "dunekit-plain"
WIDTH, HEIGHT = 1520, 900

# Places in the launcher's 1520 x 900 layout (top bar 56 px high; store tool bar below it, 48 px).
NEUTRAL = (700, 28)  # the top bar's drag area: no hover look of its own
LIBRARY_PILL = Rect(265, 10, 134, 37)  # "Bibliothek" in the top bar's navigation
STORE_PILL = Rect(156, 10, 101, 37)
BOOKMARK_ICON = Rect(1390, 63, 34, 34)  # "Merkliste", a glass icon of the store's tool bar
MINIMISE_BUTTON = Rect(WIDTH - 6 - 3 * 46, 0, 46, 56)  # "Minimieren"
PAGE_TOP = Rect(0, 57, WIDTH, 60)  # where the store's tool bar and the library's sub-tabs differ

TIMEOUT_S = 5.0

GOALS = {
    "pill hover": "stays near 3 ms",
    "icon hover": "stays near 3 ms",
    "tab click": "<= 1.25 x the plain page",
    "window button hover": "stays near 3 ms",
}


@dataclass
class Sample:
    action: str
    seconds: float


def centre(rect: Rect) -> tuple[int, int]:
    return rect.x + rect.width // 2, rect.y + rect.height // 2


class Session:
    """One launcher in its launcher shape, with the pointer under the bench's control."""

    def __init__(self, launcher: Launcher, screen: Screen, wid: str):
        self.launcher = launcher
        self.screen = screen
        self.origin = screen.window_rect(wid)

    def grab(self, rect: Rect) -> Frame:
        return self.screen.grab(Rect(self.origin.x + rect.x, self.origin.y + rect.y, rect.width, rect.height))

    def move(self, point: tuple[int, int]) -> float:
        return self.screen.move_pointer(self.origin.x + point[0], self.origin.y + point[1])

    def until_changed(self, rect: Rect, before: bytes) -> float:
        """Polls the area until it differs from `before`; returns when that was seen."""
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            frame = self.grab(rect)
            if frame.data != before:
                return frame.taken
            if frame.taken > deadline:
                raise TimeoutError(f"nothing changed in {rect}")
            time.sleep(0.0005)

    def until_still(self, rect: Rect, hold: float = 0.15) -> bytes:
        """Waits until the area has not changed for `hold` seconds; returns its pixels."""
        deadline = time.monotonic() + TIMEOUT_S
        last, since = self.grab(rect).data, time.monotonic()
        while time.monotonic() - since < hold:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{rect} kept changing")
            time.sleep(0.005)
            now = self.grab(rect).data
            if now != last:
                last, since = now, time.monotonic()
        return last

    def hover(self, target: Rect) -> float:
        self.move(NEUTRAL)
        idle = self.until_still(target)
        time.sleep(random.uniform(0.02, 0.06))  # not in step with the page's frame clock
        moved = self.move(centre(target))
        changed = self.until_changed(target, idle)
        self.until_still(target)
        return changed - moved

    def click(self, target: Rect, watched: Rect) -> float:
        self.move(centre(target))
        self.until_still(target)
        before = self.until_still(watched)
        time.sleep(random.uniform(0.02, 0.06))
        pressed = self.screen.click()
        changed = self.until_changed(watched, before)
        self.until_still(watched)
        return changed - pressed


def measure(binary: Path, samples: int) -> dict[str, float]:
    """Median seconds per action for one launcher."""
    results: dict[str, list[float]] = {"pill hover": [], "icon hover": [], "tab click": [], "window button hover": []}
    with Launcher(binary=binary) as launcher, Screen() as screen:
        wid = launcher.window("^DuneKIT$")
        launcher.wait_trace(r"answer splash_done .*")
        launcher.wait_geometry(wid, WIDTH, HEIGHT)
        session = Session(launcher, screen, wid)
        session.move(NEUTRAL)
        session.until_still(Rect(0, 0, WIDTH, HEIGHT), hold=0.5)
        for _ in range(samples):
            results["pill hover"].append(session.hover(LIBRARY_PILL))
            results["icon hover"].append(session.hover(BOOKMARK_ICON))
            results["window button hover"].append(session.hover(MINIMISE_BUTTON))
            # To the library and back: both are page tab clicks; the store's icons are needed again next round.
            results["tab click"].append(session.click(LIBRARY_PILL, PAGE_TOP))
            results["tab click"].append(session.click(STORE_PILL, PAGE_TOP))
    return {action: statistics.median(values) for action, values in results.items()}


def build_floors() -> None:
    subprocess.run(["cmake", "--build", "--preset", "dev", "--target", "dunekit_noblur", "dunekit_plain"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)


def main() -> None:
    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    binary = Path(sys.argv[2]) if len(sys.argv) > 2 else BIN
    floor_binary = Path(sys.argv[3]) if len(sys.argv) > 3 else FLOOR_BIN
    plain_binary = Path(sys.argv[4]) if len(sys.argv) > 4 else PLAIN_BIN
    if len(sys.argv) <= 4:
        build_floors()
    launcher = measure(binary, samples)
    floor = measure(floor_binary, samples)
    plain = measure(plain_binary, samples)
    print(f"median input-to-paint, {samples} samples per action ({2 * samples} tab clicks), under Xvfb")
    print(f"{'action':<22}{'launcher':>11}{'no blur':>11}{'plain':>11}{'ratios':>14}   goal for the launcher")
    for action, seconds in launcher.items():
        print(f"{action:<22}{seconds * 1000:>8.0f} ms{floor[action] * 1000:>8.0f} ms{plain[action] * 1000:>8.0f} ms"
              f"{seconds / floor[action]:>7.2f}{seconds / plain[action]:>7.2f}   {GOALS[action]}")


if __name__ == "__main__":
    main()
