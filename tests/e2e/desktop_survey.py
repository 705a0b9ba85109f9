"""Starts the launcher many times under each window manager and prints what a user would have seen:

    dbus-run-session -- python3 tests/e2e/desktop_survey.py [starts] [wm...] [--screen WxH]

Per window manager: starts, starts that ended in another size than the launcher shape, starts whose window
did not end inside the work area, whether another window activated over the launcher ends above it, and
what a double click on the top bar's drag area did. Not a test: the desktop suite asserts the same things.
"""

from __future__ import annotations

import sys
import time

from desktops import SHORT_SPLASH, WINDOW_MANAGERS, Desktop, raise_other_window, seen, settle, stacking
from harness import Launcher, x


def double_click(launcher: Launcher, wid: str, gap_ms: int = 120) -> str:
    before = seen(launcher, wid)
    x("xdotool", "mousemove", "--window", wid, str(before.width // 2), "20")
    time.sleep(0.2)
    x("xdotool", "click", "--repeat", "2", "--delay", str(gap_ms), "1")
    time.sleep(1.0)
    after = seen(launcher, wid)
    maximised = "_NET_WM_STATE_MAXIMIZED_VERT" in after.states
    result = f"max {after.width}x{after.height}" if maximised else f"not maximised {after.width}x{after.height}"
    if maximised:
        x("xdotool", "mousemove", "--window", wid, str(after.width // 2), "20")
        time.sleep(0.2)
        x("xdotool", "click", "--repeat", "2", "--delay", str(gap_ms), "1")
        time.sleep(1.0)
        back = seen(launcher, wid)
        result += ", restored" if "_NET_WM_STATE_MAXIMIZED_VERT" not in back.states else ", not restored"
        result += f" {back.width}x{back.height}"
    return result


def survey(wm: str, starts: int, width: int, height: int) -> str:
    wrong, off, above, other_above, click = 0, 0, 0, None, ""
    notes = []
    with Desktop(wm, width, height) as desktop:
        area = desktop.work_area()
        expected = (min(1520, area[2]), min(900, area[3]))
        for run in range(starts):
            with Launcher(SHORT_SPLASH) as launcher:
                wid = launcher.window("^DuneKIT$")
                launcher.wait_trace(r"answer splash_done .*")
                now = settle(launcher, wid, expected)
                if now.size != expected:
                    wrong += 1
                    notes.append(f"run {run}: {now.width}x{now.height}+{now.x}+{now.y}")
                if not now.inside(area):
                    off += 1
                if "_NET_WM_STATE_ABOVE" in now.states:
                    above += 1
                if run == starts - 1:
                    other, other_id = raise_other_window()
                    time.sleep(0.5)
                    order = stacking(wid)
                    mine = int(wid)
                    other_above = (other_id in order and mine in order
                                   and order.index(other_id) > order.index(mine))
                    other.terminate()
                    other.wait()
                    x("xdotool", "windowactivate", "--sync", wid, check=False)
                    click = double_click(launcher, wid)
    return (f"{wm:8} {width}x{height} starts {starts:3} wrong {wrong:3} off-screen {off:3} above {above:3} "
            f"other-window-over-it {other_above} double-click: {click}"
            + ("".join(f"\n    {n}" for n in notes)))


def main() -> None:
    args = sys.argv[1:]
    width, height = 1920, 1080
    if "--screen" in args:
        i = args.index("--screen")
        width, height = (int(n) for n in args[i + 1].split("x"))
        del args[i:i + 2]
    starts = int(args.pop(0)) if args and args[0].isdigit() else 20
    for wm in args or list(WINDOW_MANAGERS):
        print(survey(wm, starts, width, height), flush=True)


if __name__ == "__main__":
    main()
