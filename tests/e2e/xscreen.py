"""Fast looks at the X screen for the desktop tests and benchmarks: a rectangle of the root window read
straight from the server (a few milliseconds, where ImageMagick's `import` takes a tenth of a second), a
window's position, and pointer input through the XTest extension.

Frames are kept as raw 32-bit pixels (blue, green, red, unused), as Xvfb's 24-bit screen delivers them.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

_ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)
_Z_PIXMAP = 2


class _XImage(ctypes.Structure):
    # Only the leading fields are read; the rest of the structure stays with the library.
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]
_x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + [
    ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# A window that disappears between two requests must not end the test process: X errors are ignored and the
# request reports failure through its result instead.
_ERROR_HANDLER_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER_TYPE(lambda _display, _event: 0)
_x11.XSetErrorHandler(ctypes.cast(_ignore_errors, ctypes.c_void_p))


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int

    def contains(self, px: int, py: int) -> bool:
        return self.x <= px < self.x + self.width and self.y <= py < self.y + self.height


class Frame:
    """One picture of a rectangle of the screen, taken at `taken` (monotonic seconds)."""

    def __init__(self, rect: Rect, data: bytes, stride: int, taken: float):
        self.rect = rect
        self.data = data
        self.stride = stride
        self.taken = taken

    @property
    def width(self) -> int:
        return self.rect.width

    @property
    def height(self) -> int:
        return self.rect.height

    def at(self, px: int, py: int) -> tuple[int, int, int]:
        offset = py * self.stride + 4 * px
        b, g, r = self.data[offset:offset + 3]
        return r, g, b

    def rgb(self) -> bytes:
        """The pixels as packed 8-bit red, green, blue rows."""
        out = bytearray(self.width * self.height * 3)
        for row in range(self.height):
            line = self.data[row * self.stride:row * self.stride + 4 * self.width]
            out[row * self.width * 3 + 0:(row + 1) * self.width * 3:3] = line[2::4]
            out[row * self.width * 3 + 1:(row + 1) * self.width * 3:3] = line[1::4]
            out[row * self.width * 3 + 2:(row + 1) * self.width * 3:3] = line[0::4]
        return bytes(out)

    def save_png(self, path: Path, *options: str) -> Path:
        """Writes the frame as a PNG through ImageMagick (which reads the binary PPM form), with its further
        `options` (a resize, say). The file holds no time stamp, so the same pixels give the same bytes."""
        path.parent.mkdir(parents=True, exist_ok=True)
        header = f"P6 {self.width} {self.height} 255\n".encode()
        subprocess.run(["convert", "ppm:-", *options, "-strip", "-define", "png:exclude-chunks=date,time",
                        str(path)], input=header + self.rgb(), check=True)
        return path


class Screen:
    """A connection of our own to the X server named by DISPLAY."""

    def __init__(self, display: str | None = None):
        name = (display or os.environ["DISPLAY"]).encode()
        self._display = _x11.XOpenDisplay(name)
        if not self._display:
            raise RuntimeError(f"cannot open display {name.decode()}")
        self._root = _x11.XDefaultRootWindow(self._display)

    def close(self) -> None:
        if self._display:
            _x11.XCloseDisplay(self._display)
            self._display = None

    def __enter__(self) -> "Screen":
        return self

    def __exit__(self, *_exc) -> None:
        self.close()

    def grab(self, rect: Rect) -> Frame:
        """The pixels of `rect` of the whole screen, as the server holds them now."""
        image = _x11.XGetImage(self._display, self._root, rect.x, rect.y, rect.width, rect.height, _ALL_PLANES,
                               _Z_PIXMAP)
        if not image:
            raise RuntimeError(f"cannot read {rect} of the screen")
        taken = time.monotonic()
        try:
            contents = image.contents
            if contents.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected screen depth: {contents.bits_per_pixel} bits per pixel")
            stride = contents.bytes_per_line
            data = ctypes.string_at(contents.data, stride * contents.height)
        finally:
            _x11.XDestroyImage(image)
        return Frame(rect, data, stride, taken)

    def window_rect(self, wid: int | str) -> Rect | None:
        """Where the window's inside lies on the screen now; None once the window is gone."""
        window = ctypes.c_ulong(int(wid, 0) if isinstance(wid, str) else wid)
        root = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not _x11.XGetGeometry(self._display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                 ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                                 ctypes.byref(depth)):
            return None
        child = ctypes.c_ulong()
        if not _x11.XTranslateCoordinates(self._display, window, self._root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                          ctypes.byref(child)):
            return None
        return Rect(x.value, y.value, width.value, height.value)

    def move_pointer(self, x: int, y: int) -> float:
        """Moves the pointer to screen coordinates; returns the monotonic time the server had the event."""
        _xtst.XTestFakeMotionEvent(self._display, -1, x, y, 0)
        _x11.XSync(self._display, 0)
        return time.monotonic()

    def click(self, button: int = 1) -> float:
        """Presses and releases a button where the pointer is; returns the time the press was delivered."""
        _xtst.XTestFakeButtonEvent(self._display, button, 1, 0)
        _x11.XSync(self._display, 0)
        pressed = time.monotonic()
        _xtst.XTestFakeButtonEvent(self._display, button, 0, 0)
        _x11.XSync(self._display, 0)
        return pressed
