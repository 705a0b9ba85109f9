"""Drives the real launcher under X: a copy of the built executable in a temporary folder (so files beside
it such as "updater.json", "latest.json" and "dunekit-update.log" belong to one test), its window found
with xdotool, measured with xwininfo/xprop and photographed with ImageMagick.

The launcher is built with test hooks: it prints "dunekit-trace <monotonic ms> <what>" lines on stderr
for its start, its setup hook and every command that arrives and is answered.
"""

from __future__ import annotations

import atexit
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("DUNEKIT_BIN", ROOT / "build" / "dev" / "bin" / "dunekit"))
SCREENS = Path(os.environ.get("DUNEKIT_SCREENS", ROOT / "build" / "screens"))
SCREEN_W, SCREEN_H = 1920, 1080
# What the private X server said, for a launcher that could not open it; one per run of the tests.
XVFB_LOG = SCREENS / f"xvfb-{os.getpid()}.log"

_xvfb: subprocess.Popen | None = None


def start_xvfb(first: int, last: int, width: int, height: int, log) -> tuple[subprocess.Popen, int]:
    """An Xvfb on the first free display number from `first` to `last`, once it accepts connections. Another
    run of the tests may take the same number at the same moment: the server that loses ends at once, and
    the next number is tried."""
    for number in range(first, last):
        if Path(f"/tmp/.X11-unix/X{number}").exists() or Path(f"/tmp/.X{number}-lock").exists():
            continue
        # -noreset: by default the server resets when its last client leaves, and a launcher that connects
        # during that reset cannot open the display (between two tests, every few dozen starts under load).
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
                                 "-noreset"], stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.monotonic() + 10
        while xvfb.poll() is None and not _own_display(xvfb, number):
            if time.monotonic() > deadline:
                xvfb.kill()
                xvfb.wait()
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
        if xvfb.poll() is None:
            return xvfb, number
    raise RuntimeError("no free X display number")


def _own_display(xvfb: subprocess.Popen, number: int) -> bool:
    """The display's lock names this server: its socket, not another's, is the one that exists."""
    try:
        return (int(Path(f"/tmp/.X{number}-lock").read_text().strip()) == xvfb.pid
                and Path(f"/tmp/.X11-unix/X{number}").exists())
    except (OSError, ValueError):
        return False


def ensure_display() -> None:
    """Starts a private Xvfb when no display is given."""
    global _xvfb
    if os.environ.get("DISPLAY") or _xvfb:
        return
    SCREENS.mkdir(parents=True, exist_ok=True)
    with open(XVFB_LOG, "w") as log:
        _xvfb, number = start_xvfb(90, 140, SCREEN_W, SCREEN_H, log)
    os.environ["DISPLAY"] = f":{number}"
    atexit.register(_xvfb.terminate)


class WindowManager:
    """Runs openbox for the tests that need one (keep-above, closing through the window manager)."""

    def __enter__(self) -> "WindowManager":
        ensure_display()
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False):
            if time.monotonic() > deadline:
                raise TimeoutError("openbox did not start")
            time.sleep(0.05)
        return self

    def __exit__(self, *_exc) -> None:
        self.proc.terminate()
        self.proc.wait(5)


def free_port() -> int:
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def x(*args: str, check: bool = True) -> str:
    return subprocess.run(args, check=check, capture_output=True, text=True).stdout


class Launcher:
    """One run of the launcher. Use as a context manager; `files` are written beside the executable, a copy
    of `binary` (the built launcher unless told otherwise) runs from a temporary folder."""

    def __init__(self, files: dict[str, str | bytes] | None = None, folder_name: str | None = None,
                 start_outside: bool = False, binary: Path | None = None, env: dict[str, str] | None = None):
        """`folder_name`: the install folder's own name inside the temporary folder, when it matters;
        `start_outside`: run the launcher from the temporary folder instead of its own; `binary`: another
        program than the built launcher; `env`: variables added to the launcher's environment."""
        ensure_display()
        binary = binary or BIN
        if not binary.exists():
            raise RuntimeError(f"launcher not built: {binary}")
        self.root = Path(tempfile.mkdtemp(prefix="dunekit-e2e-"))
        self.dir = self.root / folder_name if folder_name else self.root
        self.dir.mkdir(exist_ok=True)
        self.exe = self.dir / "dunekit"
        self.working_dir = self.root if start_outside else self.dir
        shutil.copy2(binary, self.exe)
        for name, content in (files or {}).items():
            path = self.dir / name
            path.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, bytes):
                path.write_bytes(content)
            else:
                path.write_text(content, encoding="utf-8")
        self.trace: list[tuple[int, str]] = []
        self.other_stderr: list[str] = []  # what else the launcher printed, kept for a failure's message
        self._changed = threading.Condition()
        self.proc: subprocess.Popen | None = None
        self.started_ms = 0
        self.env = env

    # -- process -------------------------------------------------------------------------------------

    def start(self, command: list[str] | None = None) -> "Launcher":
        """Starts the copy; `command` starts it another way (it must end by running the copy in place)."""
        self.started_ms = int(time.monotonic() * 1000)
        self.proc = subprocess.Popen(
            command or [str(self.exe)], cwd=self.working_dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, env={**os.environ, **self.env} if self.env else None
        )
        self._reader = threading.Thread(target=self._read_trace, daemon=True)
        self._reader.start()
        return self

    def _read_trace(self) -> None:
        assert self.proc and self.proc.stderr
        try:
            for line in self.proc.stderr:
                match = re.match(r"dunekit-trace (\d+) (.*)", line.rstrip("\n"))
                if match:
                    with self._changed:
                        self.trace.append((int(match.group(1)), match.group(2)))
                        self._changed.notify_all()
                else:
                    self.other_stderr.append(line)
        except (ValueError, OSError):
            pass  # closed by stop() while a restarted program still held the stream

    # Generous bounds: under the sanitizers on a busy machine the launcher starts many times slower. They are
    # limits for waiting, not timings; a test that needs a time measures it itself.
    def wait_trace(self, pattern: str, timeout: float = 45) -> tuple[int, re.Match]:
        """Waits for a trace line matching the regular expression; returns its time and match."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        seen = 0
        with self._changed:
            while True:
                for stamp, text in self.trace[seen:]:
                    match = regex.fullmatch(text)
                    if match:
                        return stamp, match
                seen = len(self.trace)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no trace line {pattern!r}; got {[t for _, t in self.trace]}")
                self._changed.wait(left)

    def answer(self, command: str, timeout: float = 45) -> dict:
        """The reply envelope of the first answer to `command`: {"ok": value} or {"error": text}."""
        _, match = self.wait_trace(rf"answer {re.escape(command)} (.*)", timeout)
        return json.loads(match.group(1))

    def peak_rss_kib(self) -> int:
        assert self.proc
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
        return 0

    def programs_from_copy(self) -> list[int]:
        """Every process running the copy's file (a restarted launcher, a waiter, a rolled-back one), even
        after an update has renamed that file aside."""
        ours = {str(self.exe), str(self.dir / "dunekit.exe.old")}
        pids = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                target = os.readlink(entry / "exe")
            except OSError:
                continue
            if target.removesuffix(" (deleted)") in ours:
                pids.append(int(entry.name))
        return pids

    def stop(self) -> None:
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # What the launcher started in its place holds the trace pipe too: the reader would never end.
        for pid in self.programs_from_copy():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.proc:
            self._reader.join(5)
            if not self._reader.is_alive():
                self.proc.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self) -> "Launcher":
        return self.start()

    def __exit__(self, *_exc) -> None:
        self.stop()

    # -- window --------------------------------------------------------------------------------------

    def window(self, title_regex: str = "^DuneKIT", timeout: float = 45, pid: int | None = -1) -> str:
        """The id of the launcher's visible window (GTK also creates a hidden leader window). `pid`: of
        another process than the one started here; None: of any process."""
        assert self.proc
        owner = self.proc.pid if pid == -1 else pid
        by_pid = ["--pid", str(owner)] if owner is not None else []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not (pid == -1 and self.proc.poll() is not None):
            ids = x("xdotool", "search", "--onlyvisible", *by_pid, "--name", title_regex, check=False).split()
            if ids:
                return ids[0]
            time.sleep(0.05)
        visible = x("xdotool", "search", "--onlyvisible", "--name", ".", check=False).split()
        names = [x("xdotool", "getwindowname", wid, check=False).strip() for wid in visible]
        raise TimeoutError(f"no visible window named {title_regex!r}; visible: {names}; "
                           f"exit code {self.proc.poll()}; trace {[t for _, t in self.trace]}; "
                           f"stderr:\n{''.join(self.other_stderr[-200:])}"
                           + (f"X server:\n{XVFB_LOG.read_text()[-4000:]}" if _xvfb else ""))

    def geometry(self, wid: str) -> dict[str, int]:
        info = x("xwininfo", "-id", wid)
        fields = {
            "x": r"Absolute upper-left X:\s+(-?\d+)",
            "y": r"Absolute upper-left Y:\s+(-?\d+)",
            "width": r"Width:\s+(\d+)",
            "height": r"Height:\s+(\d+)",
        }
        return {key: int(re.search(pattern, info).group(1)) for key, pattern in fields.items()}

    def wait_geometry(self, wid: str, width: int, height: int, timeout: float = 45) -> dict[str, int]:
        deadline = time.monotonic() + timeout
        while True:
            geometry = self.geometry(wid)
            if (geometry["width"], geometry["height"]) == (width, height) or time.monotonic() > deadline:
                return geometry
            time.sleep(0.05)

    def title(self, wid: str) -> str:
        return x("xdotool", "getwindowname", wid).rstrip("\n")

    def size_hints(self, wid: str) -> str:
        return x("xprop", "-id", wid, "WM_NORMAL_HINTS")

    def wait_size_hints(self, wid: str, text: str, timeout: float = 45) -> str:
        """The size hints once they contain `text`, or as they are at the timeout. The launcher sets its
        minimum size only after it has seen the window reach the launcher's size, a moment after the
        server has the new geometry."""
        deadline = time.monotonic() + timeout
        while True:
            hints = self.size_hints(wid)
            if text in hints or time.monotonic() > deadline:
                return hints
            time.sleep(0.05)

    def is_user_resizable(self, wid: str) -> bool:
        """A window whose minimum and maximum sizes are equal cannot be resized by the user."""
        hints = self.size_hints(wid)
        minimum = re.search(r"minimum size: (\d+) by (\d+)", hints)
        maximum = re.search(r"maximum size: (\d+) by (\d+)", hints)
        return not (minimum and maximum and minimum.groups() == maximum.groups())

    def is_undecorated(self, wid: str) -> bool:
        # Motif hints: flags, functions, decorations, ...; decorations 0 means no frame.
        hints = x("xprop", "-id", wid, "_MOTIF_WM_HINTS")
        numbers = [int(n, 0) for n in re.findall(r"0x[0-9a-f]+|\d+", hints.split("=", 1)[-1])]
        return len(numbers) >= 3 and bool(numbers[0] & 2) and numbers[2] == 0

    def screenshot(self, name: str, wid: str | None = None) -> Path:
        """Saves the screen (or the window's area) under build/screens/<name>.png."""
        # -noreset: by default the server resets when its last client leaves, and a launcher that connects
        # during that reset cannot open the display (between two tests, every few dozen starts under load).
        SCREENS.mkdir(parents=True, exist_ok=True)
        path = SCREENS / f"{name}.png"
        args = ["import", "-window", "root"]
        if wid:
            g = self.geometry(wid)
            args += ["-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}", "+repage"]
        subprocess.run(args + [str(path)], check=True)
        return path

    def screenshot_painted(self, name: str, wid: str, timeout: float = 45) -> Path:
        """Photographs the window once the page has painted it: what the accessibility tree already shows
        reaches the screen a moment later, and an unpainted window is a single colour."""
        deadline = time.monotonic() + timeout
        while True:
            path = self.screenshot(name, wid)
            colours = int(x("identify", "-format", "%k", str(path)).strip() or 0)
            if colours > 64 or time.monotonic() > deadline:
                return path
            time.sleep(0.1)

    def log_lines(self) -> list[str]:
        path = self.dir / "dunekit-update.log"
        return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


def pixel(png: Path, px: int, py: int) -> tuple[int, int, int]:
    """The colour of one pixel of a PNG as 8-bit red, green, blue."""
    text = x("convert", str(png), "-format", f"%[fx:int(255*p{{{px},{py}}}.r)],%[fx:int(255*p{{{px},{py}}}.g)],"
             f"%[fx:int(255*p{{{px},{py}}}.b)]", "info:")
    r, g, b = (int(v) for v in text.strip().split(","))
    return r, g, b


def close_to(colour: tuple[int, int, int], expected: tuple[int, int, int], tolerance: int = 6) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))
