"""Start-up of the launcher against the floor of its stack, in one run: the release launcher (update check
switched off, as a first run without a server would feel it) against the barest floor, a GTK window whose
WebKitGTK view loads a tiny inline page that posts one message, with nothing of the project linked in and the
library's defaults (the goal's baseline). Beside it, what lies between the two: the barest floor with a
custom URI scheme registered and with the message handler that replies (as the launcher has both), the
project's own floor with the same tiny page (the project's scheme, page and message reader linked in and set
up), and the project's floor showing the launcher's embedded page. Each is timed from process start to the
page's first command reaching the host, under Xvfb, in interleaved runs.

Why the launcher was slower than the barest floor while the project's floor was not: the launcher linked
libcurl, and with it twelve libraries (TLS, LDAP, SSH, RTMP, SASL) that the loader maps and relocates
before main, about 8 ms of every start; the project's floor never linked the HTTP client. The row "+ libcurl
linked" keeps that cost in view; the launcher now loads libcurl on its first request, and asks for its page
before it makes and shows its window, so that the web process starts sooner. The custom scheme and the
replying handler cost nothing measurable; what remains between the floors is the page's own loading (its
script and style sheet through the scheme, then its first render). Both pay about 40 ms for WebKit's probe of
OpenGL when the web context is made, which only the environment variable WEBKIT_DISABLE_COMPOSITING_MODE
skips (the web process would inherit it; not used).

Usage: python3 bench/startup_vs_bare.py [runs=7]
"""

from __future__ import annotations

import json
import statistics
import subprocess
import sys

from release_build import BIN, ROOT, build_release

sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Launcher  # noqa: E402

SWITCHED_OFF = {"updater.json": json.dumps({"enabled": False})}


def first_command_ms(binary, files, arguments=()) -> int:
    launcher = Launcher(files, binary=binary)
    try:
        launcher.start([str(launcher.exe), *arguments])
        arrived, _ = launcher.wait_trace(r"arrive get_boot_state")
        return arrived - launcher.started_ms
    finally:
        launcher.stop()


FLOORS = [
    # name, program, arguments
    ("barest web view, tiny inline page", "dunekit_barest_webview", []),
    ("  + a custom scheme registered", "dunekit_barest_webview", ["--scheme"]),
    ("  + the handler that replies", "dunekit_barest_webview", ["--scheme", "--reply"]),
    ("  + libcurl linked", "dunekit_barest_webview_libcurl", []),
    ("project's floor, tiny inline page", "dunekit_bare_webview", ["--inline"]),
    ("project's floor, the same page", "dunekit_bare_webview", []),
]


def loaded_libraries(binary) -> set[str]:
    """What the loader maps before main, as ldd lists it."""
    listing = subprocess.run(["ldd", str(binary)], capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in listing.splitlines() if "=>" in line}


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    build_release()
    floors: list[list[int]] = [[] for _ in FLOORS]
    launcher = []
    for _ in range(runs):
        for times, (_name, program, arguments) in zip(floors, FLOORS):
            times.append(first_command_ms(BIN / program, {}, arguments))
        launcher.append(first_command_ms(BIN / "dunekit", SWITCHED_OFF))
    extra = sorted(loaded_libraries(BIN / "dunekit") - loaded_libraries(BIN / "dunekit_barest_webview"))
    print(f"libraries the launcher loads before main that the barest floor does not: {len(extra)} "
          f"({', '.join(extra)})")
    print(f"start-up to the first page command, median of {runs} interleaved runs under Xvfb:")
    print(f"  launcher (check off) {statistics.median(launcher):.0f} ms")
    for (name, _program, _arguments), floor in zip(FLOORS, floors):
        pairwise = statistics.median(a / b for a, b in zip(launcher, floor))
        goal = "; goal <= 1.05" if floor is floors[0] else ""
        print(f"  {name}: {statistics.median(floor):.0f} ms, launcher / this "
              f"{statistics.median(launcher) / statistics.median(floor):.2f} (pairwise median {pairwise:.2f}{goal})")


if __name__ == "__main__":
    main()
