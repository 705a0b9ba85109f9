"""Real desktops for the launcher: a private X server of a chosen size with one of Debian's window managers,
and what a user sees of the launcher's window there (its rectangle, its stacking, its maximised state).

Each desktop runs its own Xvfb, so a window manager's leftovers never reach the next test; the launchers
started inside it find it through DISPLAY, which is set for the desktop's lifetime.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from harness import SCREENS, Launcher, ensure_display, start_xvfb, x

WINDOW_MANAGERS = {
    "openbox": ["openbox", "--sm-disable"],
    "xfwm4": ["xfwm4", "--compositor=on", "--sm-client-disable"],
    "icewm": ["icewm"],
    "mutter": ["mutter", "--x11", "--replace", "--sm-disable"],
}

# Window managers that show a task bar of their own, and so shrink the work area.
WITH_TASK_BAR = {"icewm"}

# The page's splash, shortened through the test hook of test builds: the shape change is what these tests
# repeat, not the splash's animation.
SHORT_SPLASH = {"dunekit-test-hooks.js": "globalThis.dunekitSplashMs = 150;"}


def _wait(predicate, what: str, timeout: float = 20) -> None:
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.05)


def keep_accessibility_bus() -> None:
    """Starts the session's accessibility bus, which the later tests drive the page through, before any
    short-lived desktop exists: started on behalf of a program there, it would end with that display."""
    ensure_display()
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Bus.GetAddress"], capture_output=True, timeout=30)


class Desktop:
    """Xvfb of `width` x `height` with the window manager `wm` (a key of WINDOW_MANAGERS, or None)."""

    def __init__(self, wm: str | None, width: int = 1920, height: int = 1080):
        self.wm, self.width, self.height = wm, width, height

    def __enter__(self) -> "Desktop":
        keep_accessibility_bus()
        SCREENS.mkdir(parents=True, exist_ok=True)
        self.log = open(SCREENS / f"desktop-{self.wm or 'bare'}-{os.getpid()}.log", "w")
        self.xvfb, number = start_xvfb(140, 240, self.width, self.height, self.log)
        self.saved = {name: os.environ.get(name) for name in ("DISPLAY", "NO_AT_BRIDGE")}
        os.environ["DISPLAY"] = f":{number}"
        os.environ["NO_AT_BRIDGE"] = "1"  # nothing here is driven through the accessibility tree
        self.wm_proc = None
        try:
            if self.wm:
                self.wm_proc = subprocess.Popen(WINDOW_MANAGERS[self.wm], stdout=self.log, stderr=self.log)
                # A window manager is ready once it names its check window on the root.
                _wait(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False),
                      f"{self.wm} did not start")
                if self.wm in WITH_TASK_BAR:
                    # The task bar comes a moment later; the work area tells when it has taken its room.
                    _wait(lambda: self.work_area() != (0, 0, self.width, self.height), f"{self.wm}: no task bar")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_exc) -> None:
        for proc in (self.wm_proc, self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.log.close()
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    def work_area(self) -> tuple[int, int, int, int]:
        """x, y, width, height of the window manager's work area (the whole screen without one)."""
        found = re.findall(r"\d+", x("xprop", "-root", "_NET_WORKAREA", check=False).split("=", 1)[-1])
        if len(found) >= 4:
            return tuple(int(n) for n in found[:4])  # type: ignore[return-value]
        return 0, 0, self.width, self.height


@dataclass
class Seen:
    """The launcher's window as it was seen at one moment."""

    x: int
    y: int
    width: int
    height: int
    frame: tuple[int, int, int, int]  # the window manager's decoration: left, right, top, bottom
    states: list[str]

    @property
    def size(self) -> tuple[int, int]:
        return self.width, self.height

    def inside(self, area: tuple[int, int, int, int]) -> bool:
        ax, ay, aw, ah = area
        left, right, top, bottom = self.frame
        return (self.x - left >= ax and self.y - top >= ay and self.x + self.width + right <= ax + aw
                and self.y + self.height + bottom <= ay + ah)


def seen(launcher: Launcher, wid: str) -> Seen:
    g = launcher.geometry(wid)
    extents = re.findall(r"\d+", x("xprop", "-id", wid, "_NET_FRAME_EXTENTS", check=False).split("=", 1)[-1])
    frame = tuple(int(n) for n in extents[:4]) if len(extents) >= 4 else (0, 0, 0, 0)
    states = re.findall(r"_NET_WM_STATE_\w+", x("xprop", "-id", wid, "_NET_WM_STATE", check=False))
    return Seen(g["x"], g["y"], g["width"], g["height"], frame, states)  # type: ignore[arg-type]


def settle(launcher: Launcher, wid: str, size: tuple[int, int], timeout: float = 15) -> Seen:
    """The window once it has reached `size` (or the timeout has passed) and then held still a moment: a
    late request of its own that undoes the size shows up in the second look."""
    deadline = time.monotonic() + timeout
    while (now := seen(launcher, wid)).size != size and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)
    return seen(launcher, wid)


def stacking(wid: str) -> list[int]:
    """The client windows from bottom to top, as the window manager reports them."""
    text = x("xprop", "-root", "_NET_CLIENT_LIST_STACKING", check=False)
    return [int(n, 16) for n in re.findall(r"0x[0-9a-f]+", text)]


def raise_other_window() -> tuple[subprocess.Popen, int]:
    """Starts another program's window and activates it, as a user clicking another application would."""
    other = subprocess.Popen(["xlogo", "-geometry", "300x300+100+100"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    found: list[str] = []

    def shown() -> bool:
        found[:] = x("xdotool", "search", "--onlyvisible", "--pid", str(other.pid), "--class", "xlogo",
                     check=False).split()
        return bool(found)

    _wait(shown, "xlogo did not show")
    x("xdotool", "windowactivate", "--sync", found[0], check=False)
    return other, int(found[0])


class Weston:
    """A headless weston (software rendering, so that it can be photographed) with one 1920 x 1080 output.
    `env` is what a launcher needs to show its window there."""

    def __init__(self, width: int = 1920, height: int = 1080):
        self.width, self.height = width, height

    def __enter__(self) -> "Weston":
        self.runtime = Path(tempfile.mkdtemp(prefix="dunekit-weston-"))
        self.runtime.chmod(0o700)
        SCREENS.mkdir(parents=True, exist_ok=True)
        self.log = open(SCREENS / "weston.log", "w")
        self.env = {"XDG_RUNTIME_DIR": str(self.runtime), "WAYLAND_DISPLAY": "wayland-dunekit", "GDK_BACKEND": "wayland",
                    "NO_AT_BRIDGE": "1"}
        # --debug opens the screenshot protocol that weston-screenshooter needs.
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={self.width}",
             f"--height={self.height}", "--socket=wayland-dunekit", "--idle-time=0", "--debug"],
            env={**os.environ, **self.env}, stdout=self.log, stderr=self.log)
        try:
            _wait(lambda: (self.runtime / "wayland-dunekit").exists(), "weston did not start")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_exc) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def screenshot(self, name: str) -> Path:
        """Photographs the output into build/screens/<name>.png."""
        shots = Path(tempfile.mkdtemp(prefix="dunekit-shot-"))
        try:
            subprocess.run(["weston-screenshooter"], cwd=shots, env={**os.environ, **self.env}, check=True,
                           timeout=30, capture_output=True)
            target = SCREENS / f"{name}.png"
            shutil.move(next(shots.glob("*.png")), target)
            return target
        finally:
            shutil.rmtree(shots, ignore_errors=True)

    def dark_window(self, shot: Path) -> tuple[int, int, int, int]:
        """x, y, width, height of the launcher's window on the photographed output: the dark pixels below
        weston's panel, which on the light default background are only the launcher's."""
        panel = 40
        box = x("convert", str(shot), "-crop", f"{self.width}x{self.height - panel}+0+{panel}", "+repage",
                "-colorspace", "gray", "-threshold", "30%", "-negate", "-format", "%@", "info:")
        width, height, left, top = (int(n) for n in re.findall(r"\d+", box))
        return left, top + panel, width, height
