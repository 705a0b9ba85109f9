"""Memory of the settled launcher against the floor of its stack, in one run: the release launcher (update
check switched off) in its launcher shape, settled, and the bare GTK + WebKitGTK program showing the same
embedded page in a window of the same size. Both paint without accelerated compositing (the launcher
chooses so on a software-rendered display; the bare program is told). Interleaved runs; median.

What is counted, for the program and every process it started (the web and network processes): the
resident memory of the program as a whole, each page once, and nothing that depends on what else runs on
the machine:
  - every resident anonymous page of each process (heaps, the JavaScript heap, decoded images, stacks):
    these processes are started afresh (exec), so no such page is shared with another process;
  - every resident page of a file or of shared memory once: a part of a file that several of the program's
    processes map (the libraries, the web processes' shared paint buffers) counts with the largest resident
    size among them.
The proportional set size (PSS) is not used: it divides each shared library page by the number of
processes on the machine that map it, so the same program measured 0.82 and 1.56 of its floor while other
WebKit programs ran beside it.

Two floors: the goal's, the bare program whose page's first command is never answered (the page loaded,
its first screen blank), and the bare program answering the boot state and the splash's end as a normal
start does, so that its page goes on to the same launcher screen (what any program showing this screen
holds).

Usage: python3 bench/memory.py [runs=3]
"""

from __future__ import annotations

import json
import os
import statistics
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

from processes import descendants, name_of
from release_build import BIN, ROOT, build_release

sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Launcher  # noqa: E402

SWITCHED_OFF = {"updater.json": json.dumps({"enabled": False})}
WIDTH, HEIGHT = 1520, 900
SETTLE_S = 3.0  # the splash's growth and the first paints are over, caches have filled
SHARED_MEMORY = ("/memfd:", "/dev/shm/", "/SYSV", "/dev/zero")


@dataclass
class Account:
    """Resident KiB of one program: anonymous pages by process name, file and shared-memory pages once."""
    anonymous: dict[str, int] = field(default_factory=dict)
    shared_memory: int = 0
    files: int = 0

    @property
    def total_mib(self) -> float:
        return (sum(self.anonymous.values()) + self.shared_memory + self.files) / 1024


def resident_account(root: int) -> Account:
    anonymous: dict[str, int] = {}
    mapped: dict[tuple[str, int, str, str], tuple[int, str]] = {}  # (device, inode, offset, size) -> Rss, path
    for pid in descendants(root):
        name = name_of(pid)
        try:
            smaps = Path(f"/proc/{pid}/smaps").read_text()
        except OSError:
            continue  # ended meanwhile
        key: tuple[str, int, str, str] | None = None
        path = ""
        for line in smaps.splitlines():
            fields = line.split()
            if not fields[0].endswith(":"):  # a mapping's header: range, rights, offset, device, inode, path
                start, end = fields[0].split("-")
                inode = int(fields[4])
                path = fields[5] if len(fields) > 5 else ""
                key = (fields[3], inode, fields[2], str(int(end, 16) - int(start, 16))) if inode else None
            elif fields[0] == "Rss:":
                kib = int(fields[1])
                if key is None:
                    anonymous[name] = anonymous.get(name, 0) + kib
                elif kib > mapped.get(key, (0, ""))[0]:
                    mapped[key] = (kib, path)
    account = Account(anonymous=anonymous)
    for kib, path in mapped.values():
        if path.startswith(SHARED_MEMORY):
            account.shared_memory += kib
        else:
            account.files += kib
    return account


def launcher_account() -> Account:
    with Launcher(SWITCHED_OFF, binary=BIN / "dunekit") as launcher:
        wid = launcher.window("^DuneKIT$")
        launcher.wait_trace(r"answer splash_done .*")
        launcher.wait_geometry(wid, WIDTH, HEIGHT)
        time.sleep(SETTLE_S)
        return resident_account(launcher.proc.pid)


def bare_account(mode: str, settled_at: str) -> Account:
    launcher = Launcher(binary=BIN / "dunekit_bare_webview", env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
    try:
        launcher.start([str(launcher.exe), mode, f"{WIDTH}x{HEIGHT}"])
        launcher.wait_trace(settled_at)
        time.sleep(SETTLE_S)
        return resident_account(launcher.proc.pid)
    finally:
        launcher.stop()


def describe(name: str, accounts: list[Account]) -> str:
    middle = sorted(accounts, key=lambda account: account.total_mib)[len(accounts) // 2]
    parts = ", ".join(f"{process} {kib / 1024:.1f}" for process, kib in sorted(middle.anonymous.items()))
    return (f"  {name}: {statistics.median(a.total_mib for a in accounts):.1f} MiB (anonymous: {parts}; "
            f"shared memory {middle.shared_memory / 1024:.1f}; files {middle.files / 1024:.1f})")


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    build_release()
    os.environ.pop("DISPLAY", None)
    ours: list[Account] = []
    blank: list[Account] = []
    same_screen: list[Account] = []
    for _ in range(runs):
        ours.append(launcher_account())
        blank.append(bare_account("--stay", r"arrive get_boot_state"))
        same_screen.append(bare_account("--screen", r"arrive splash_done"))
    median = {name: statistics.median(a.total_mib for a in accounts)
              for name, accounts in (("ours", ours), ("blank", blank), ("screen", same_screen))}
    print(f"settled memory, resident pages of all processes counted once, median of {runs} interleaved runs "
          "under Xvfb:")
    print(describe("launcher", ours))
    print(describe("bare web view, first screen blank", blank))
    print(describe("bare web view, the same launcher screen", same_screen))
    print(f"  ratio {median['ours'] / median['blank']:.2f} (goal <= 1.10)")
    print(f"  against the same screen {median['ours'] / median['screen']:.2f}")


if __name__ == "__main__":
    main()
