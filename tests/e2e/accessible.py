"""The page as assistive technology sees it: buttons and texts found by their accessible names in the
launcher's accessibility tree (AT-SPI), and clicked with the pointer where the screen shows them.

Needs a session bus with the accessibility bus on it (the desktop suite runs under `dbus-run-session`)
and Debian's python3-pyatspi; the web process joins the tree a moment after the page has loaded.
"""

from __future__ import annotations

import time
import warnings

# pyatspi itself calls accessor functions that its own library has deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")

import pyatspi  # noqa: E402

from harness import x


def _walk(node, depth: int = 0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:  # the tree changed under the walk (a node went away): the caller asks again
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:  # a node that went away while walking
            continue
        yield from _walk(child, depth + 1)


def _application(pid: int):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def _find(pid: int, role: str, name: str | None, text: str | None = None):
    app = _application(pid)
    for node in _walk(app):
        try:
            if node.getRoleName() != role:
                continue
            if name is not None and node.name != name:
                continue
            if text is not None and text_of(node) != text:
                continue
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if extents.width > 0 and extents.height > 0:
                return node
        except Exception:
            continue
    return None


def text_of(node) -> str:
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return ""


def wait_for(pid: int, role: str, name: str | None = None, text: str | None = None, timeout: float = 45):
    """The first showing node of that role (and name, and text), waiting until the tree has it."""
    deadline = time.monotonic() + timeout
    while True:
        node = _find(pid, role, name, text)
        if node is not None:
            return node
        if time.monotonic() > deadline:
            raise TimeoutError(f"no {role} {name or text!r} in the accessibility tree")
        time.sleep(0.1)


def texts(pid: int, role: str | tuple[str, ...] = "paragraph") -> list[str]:
    """The texts of every node of that role (or of those roles), in tree order."""
    roles = (role,) if isinstance(role, str) else role
    return [text_of(node) for node in _walk(_application(pid)) if _role(node) in roles]


def extents(node) -> tuple[int, int, int, int]:
    """Where the screen shows the node: x, y, width, height."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def _role(node) -> str:
    try:
        return node.getRoleName()
    except Exception:
        return ""


def click(node) -> None:
    """Moves the pointer to the middle of the node as the screen shows it and clicks."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    px, py = extents.x + extents.width // 2, extents.y + extents.height // 2
    x("xdotool", "mousemove", "--sync", str(px), str(py))
    x("xdotool", "click", "1")


def click_button(pid: int, name: str, timeout: float = 45) -> None:
    click(wait_for(pid, "push button", name, timeout=timeout))


def is_enabled(node) -> bool:
    return node.getState().contains(pyatspi.STATE_ENABLED)


def _page(pid: int):
    """The page's document node (its ancestors, the web view's own nodes, are focused along with it)."""
    for node in _walk(_application(pid)):
        if _role(node) == "document web":
            return node
    return None


def focused_in_page(pid: int) -> list[tuple[str, str]]:
    """Role and name of every focused node inside the page: one at most, none while nothing has the focus."""
    found = []
    page = _page(pid)
    for node in _walk(page):
        try:
            if node is not page and node.getState().contains(pyatspi.STATE_FOCUSED):
                found.append((node.getRoleName(), node.name))
        except Exception:
            continue
    return found


def wait_focused(pid: int, role: str, name: str, timeout: float = 45) -> None:
    """Waits until the page's focus is on the node of that role and name."""
    deadline = time.monotonic() + timeout
    while True:
        focused = focused_in_page(pid)
        if focused == [(role, name)]:
            return
        if time.monotonic() > deadline:
            raise TimeoutError(f"the focus is not on {role} {name!r} but on {focused}")
        time.sleep(0.1)


def has_state(node, state) -> bool:
    try:
        return node.getState().contains(state)
    except Exception:
        return False


def value_of(node) -> float | None:
    """The current value of a node with a value (a progress bar), or None."""
    try:
        return node.queryValue().currentValue
    except Exception:
        return None
