"""The update demo behind scripts/demo-update: publishes build/dev/bin/dunekit_next as release 0.2.0 into a
local update server, starts a copy of build/dev/bin/dunekit (0.1.1) pointed at it, and either lets the user
click through (with a display) or clicks through itself under Xvfb, photographing every step."""

from __future__ import annotations

import functools
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

NOTES = "Neue Bibliothek mit Sammlungen\nSchnellerer Start\nDownloads lassen sich pausieren\n"


DOWNLOAD_SECONDS = 4  # the release is sent slowly enough to watch its progress bar


class DemoHandler(SimpleHTTPRequestHandler):
    """A static server that sends the release's executable at a watchable pace."""

    def copyfile(self, source, outputfile):
        if not self.path.endswith(("/dunekit", "/dunekit.zst")):
            return super().copyfile(source, outputfile)
        size = os.fstat(source.fileno()).st_size
        piece = max(1, size // (DOWNLOAD_SECONDS * 20))
        while chunk := source.read(piece):
            outputfile.write(chunk)
            time.sleep(1 / 20)

    def log_message(self, *_args):
        pass


def serve(folder: Path) -> str:
    server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(DemoHandler, directory=str(folder)))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}"


def publish(site: Path, base_url: str) -> None:
    notes = site.parent / "notes.txt"
    notes.write_text(NOTES, encoding="utf-8")
    subprocess.run([str(ROOT / "scripts" / "publish"), "--version", "0.2.0", "--executable",
                    str(ROOT / "build" / "dev" / "bin" / "dunekit_next"), "--notes", str(notes), "--base-url",
                    base_url, "--key", str(ROOT / "tests" / "keys" / "test.key"), "--out", str(site),
                    "--allow-test-key"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def running_from(executable: Path) -> list[int]:
    """The processes whose program is this file."""
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(executable):
                    pids.append(int(entry.name))
            except OSError:
                continue
    return pids


def with_display(install: Path) -> None:
    executable = install / "dunekit"
    print(f"The launcher 0.1.1 starts from {install}; release 0.2.0 waits on the local update server.")
    print("Install it from the update screen; the demo ends when the launcher you end last has ended.")
    subprocess.run([str(executable)], cwd=install, stderr=subprocess.DEVNULL)
    while running_from(executable):  # the new version, started by the swap
        time.sleep(0.5)


def headless(install_files: dict[str, str]) -> None:
    import accessible
    from harness import Launcher, pixel, x
    from screens import wait_for_splash_entrance
    from xscreen import Screen

    shots = []
    with Launcher(install_files) as launcher:
        wid = launcher.window("^DuneKIT Update$")
        launcher.wait_geometry(wid, 960, 640)
        launcher.wait_trace(r'emit update-progress \{"pct":(4\d|5\d),.*', timeout=60)
        shots.append(("update window, downloading", launcher.screenshot("demo-1-download", wid)))
        install = accessible.wait_for(launcher.proc.pid, "push button", "Installieren & Neustart", timeout=60)
        time.sleep(0.5)
        shots.append(("release notes", launcher.screenshot("demo-2-notes", wid)))
        accessible.click(install)
        launcher.proc.wait(30)
        launcher.wait_trace(r'answer get_boot_state \{"ok":\{"mode":"\w+","version":"0\.2\.0".*', timeout=30)
        new_wid = launcher.window("^DuneKIT$", pid=None)
        with Screen() as screen:
            wait_for_splash_entrance(screen, new_wid)
        shots.append(("new version 0.2.0, splash", launcher.screenshot("demo-3-new-version-splash", new_wid)))
        launcher.wait_geometry(new_wid, 1520, 900)
        accessible.wait_for(int(x("xdotool", "getwindowpid", new_wid)), "push button", "Bibliothek")
        # Photographed once the page has painted the whole grown window (its far corner is dark).
        deadline = time.monotonic() + 10
        while True:
            shot = launcher.screenshot("demo-4-new-version-launcher", new_wid)
            if max(pixel(shot, 1500, 880)) < 64 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        shots.append(("new version 0.2.0, launcher", shot))
        for pid in running_from(launcher.exe):
            os.kill(pid, 15)
    for what, path in shots:
        print(f"{what:30} {path}")


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="dunekit-demo-") as scratch:
        site = Path(scratch) / "site"
        site.mkdir()
        base_url = serve(site)
        publish(site, base_url)
        files = {"updater.json": json.dumps({"manifest_url": base_url + "/linux/update/load/lastversion"})}
        if os.environ.get("DISPLAY"):
            install = Path(scratch) / "DuneKIT"
            install.mkdir()
            (install / "updater.json").write_text(files["updater.json"], encoding="utf-8")
            subprocess.run(["cp", str(ROOT / "build" / "dev" / "bin" / "dunekit"), str(install / "dunekit")],
                           check=True)
            with_display(install)
        else:
            headless(files)


if __name__ == "__main__":
    main()
