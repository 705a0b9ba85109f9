"""The whole update as a user meets it, driven through the page's accessibility tree: a local update
server offers a newer release (this program built as 0.2.0, signed with the test key); the launcher shows
the update window, downloads with live progress, shows the notes, and on an install button swaps itself for
the new version, which starts by itself from the same path. Failures end on the error screen, from where
"Weiter ohne Update" leads to the launcher. Every step is photographed under build/screens/."""

from __future__ import annotations

import json
import os
import re
import signal
import subprocess
import time
import unittest
from pathlib import Path

import accessible
import page_sequence
from harness import BIN, Launcher, x
from release_server import ReleaseServer, sign
from screens import wait_for_splash_entrance
from xscreen import Screen

NEXT_BIN = BIN.with_name("dunekit_next")  # the same program as release 0.2.0
AWKWARD_FOLDER = "Spiele von Jürgen 'O\"Neil' $HOME %PATH% `id`"
NOTES = [f"Verbesserung Nummer {n}: schneller, stabiler und schöner" for n in range(1, 13)]

# A stand-in release for the cases where only the swap matters: notes its path and working folder.
STAND_IN = (
    b"#!/bin/sh\n"
    b'here=$(dirname "$0")\n'
    b"printf '%s\\n%s\\n' \"$0\" \"$PWD\" > \"$here/started.tmp\"\n"
    b'mv "$here/started.tmp" "$here/started"\n'
    + b"# padding of the stand-in release\n" * 64
)


def manifest(download_url: str) -> dict:
    return {"version": "0.2.0", "date": "2026-12-01", "notes": NOTES, "download_url": download_url}


def local_manifest_files(download_url: str) -> dict[str, str]:
    """An empty "updater.json" makes the executable's folder the assets folder; "latest.json" offers 0.2.0."""
    return {"updater.json": "{}", "latest.json": json.dumps(manifest(download_url))}


def wait_for_file(path: Path, timeout: float = 45) -> bool:
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def error_text(launcher: Launcher, timeout: float = 30) -> str:
    """The paragraph below the status "Update fehlgeschlagen." on the update screen, as assistive technology
    reads it."""
    deadline = time.monotonic() + timeout
    while True:
        texts = accessible.texts(launcher.proc.pid, ("status bar", "paragraph"))
        if "Update fehlgeschlagen." in texts[:-1]:
            return texts[texts.index("Update fehlgeschlagen.") + 1]
        if time.monotonic() > deadline:
            raise TimeoutError(f"no error text; paragraphs {texts}")
        time.sleep(0.1)


class UpdateAndRestart(unittest.TestCase):
    def test_install_and_restart_starts_the_new_version_from_the_same_path(self):
        executable = NEXT_BIN.read_bytes()
        with ReleaseServer(executable, sign(executable, "version:0.2.0")) as server:
            server.manifest = json.dumps(manifest(server.url)).encode()
            with Launcher({"updater.json": json.dumps({"manifest_url": server.manifest_url})}) as launcher:
                wid = launcher.window("^DuneKIT Update$")
                geometry = launcher.wait_geometry(wid, 960, 640)
                self.assertEqual((geometry["width"], geometry["height"]), (960, 640))
                launcher.screenshot_painted("flow-1-update-window", wid)

                # Live progress: several events with a rising percentage, then the notes.
                launcher.wait_trace(r"emit update-ready .*", timeout=60)
                progress = [json.loads(m.group(1))["pct"] for _, t in launcher.trace
                            if (m := re.fullmatch(r"emit update-progress (.*)", t))]
                self.assertGreater(len(progress), 2)
                self.assertEqual(progress, sorted(progress))
                self.assertEqual(progress[-1], 100)
                install = accessible.wait_for(launcher.proc.pid, "push button", "Installieren & Neustart")
                self.assertEqual(accessible.texts(launcher.proc.pid, "list item"), NOTES)
                launcher.screenshot_painted("flow-2-notes", wid)

                accessible.click(install)
                self.assertEqual(launcher.answer("apply_update"), {"ok": None})
                self.assertEqual(launcher.proc.wait(45), 0)

                # The new version starts by itself from the same path and shows its splash.
                _, boot = launcher.wait_trace(r'answer get_boot_state (\{"ok":\{"mode":"\w+","version":"0\.2\.0".*)',
                                             timeout=30)
                self.assertEqual(json.loads(boot.group(1))["ok"]["mode"], "splash")
                # What the page sent up to the install is the sequence the Windows tests play.
                page_sequence.check(self, "update", [text for _, text in launcher.trace])
                new_wid = launcher.window("^DuneKIT$", pid=None)
                new_pid = int(x("xdotool", "getwindowpid", new_wid))
                try:
                    self.assertNotEqual(new_pid, launcher.proc.pid)
                    self.assertEqual(os.readlink(f"/proc/{new_pid}/exe"), str(launcher.exe))
                    with Screen() as screen:
                        wait_for_splash_entrance(screen, new_wid)
                    launcher.screenshot("flow-3-new-version-splash", new_wid)
                    self.assertEqual(launcher.exe.read_bytes(), executable)
                    self.assertFalse((launcher.dir / "dunekit_update.exe").exists())
                    self.assertFalse((launcher.dir / "notes_hidden.txt").exists())
                finally:
                    os.kill(new_pid, signal.SIGTERM)

    def test_hidden_notes_install_from_an_awkward_folder(self):
        # The new version must be a program that proves itself (its page answers and it reports 0.2.0), or it
        # would be rolled back: the real newer release.
        executable = NEXT_BIN.read_bytes()
        with ReleaseServer(executable, sign(executable, "version:0.2.0")) as server, Launcher(
            local_manifest_files(server.url), folder_name=AWKWARD_FOLDER, start_outside=True
        ) as launcher:
            wid = launcher.window("^DuneKIT")
            launcher.wait_geometry(wid, 960, 640)
            # Twelve notes scroll inside the card: both install buttons stay in the window.
            hide = accessible.wait_for(launcher.proc.pid, "push button", "Installieren (Notes aus)", timeout=30)
            _, top, _, height = accessible.extents(hide)
            window = launcher.geometry(wid)
            self.assertLessEqual(top + height, window["y"] + window["height"])
            launcher.screenshot_painted("install-notes", wid)
            accessible.click(hide)

            self.assertEqual(launcher.answer("apply_update"), {"ok": None})
            self.assertEqual(launcher.proc.wait(45), 0)
            # The new version runs from the same path, in the folder the old one was started from.
            new_wid = launcher.window("^DuneKIT", pid=None)
            new_pid = int(x("xdotool", "getwindowpid", new_wid))
            try:
                self.assertNotEqual(new_pid, launcher.proc.pid)
                self.assertEqual(os.readlink(f"/proc/{new_pid}/exe"), str(launcher.exe))
                self.assertEqual(os.readlink(f"/proc/{new_pid}/cwd"), str(launcher.working_dir))
                # Once it has proven itself, the previous executable and the trial record go.
                deadline = time.monotonic() + 45
                while (launcher.dir / "dunekit.exe.old").exists() and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(launcher.exe.read_bytes(), executable)
                self.assertTrue(os.access(launcher.exe, os.X_OK))
                self.assertEqual((launcher.dir / "notes_hidden.txt").read_bytes(), b"0.2.0\n")
                self.assertEqual(sorted(os.listdir(launcher.dir)),
                                 sorted(["dunekit", "dunekit-update.log", "dunekit.lock", "latest.json",
                                         "notes_hidden.txt", "updater.json"]))
            finally:
                os.kill(new_pid, signal.SIGTERM)


class UpdateFailures(unittest.TestCase):
    def test_failures_end_on_the_error_screen_and_nothing_is_swapped(self):
        tampered = STAND_IN.replace(b"started", b"STARTED")
        cases = [
            # The release's signature is fetched first: the executable's own failures come after it.
            ("404 for the executable", {"executable": None, "signature": sign(STAND_IN, "version:0.2.0")},
             r"Download: .+: status code 404"),
            ("tampered executable", {"executable": STAND_IN, "signature": sign(tampered, "version:0.2.0")},
             r"Signatur ungültig"),
            ("no signature", {"executable": STAND_IN, "signature": None}, r"Signatur fehlt"),
            ("an older release's signature", {"executable": STAND_IN, "signature": sign(STAND_IN, "version:0.1.9")},
             r"Signatur ungültig"),
            ("server vanishing mid-download",
             {"executable": STAND_IN * 400, "signature": sign(STAND_IN * 400, "version:0.2.0"), "vanish": True},
             r"Lesen: .+"),
        ]
        for number, (name, release, expected) in enumerate(cases, 1):
            with self.subTest(name), ReleaseServer(**release) as server, Launcher(
                local_manifest_files(server.url)
            ) as launcher:
                original = launcher.exe.read_bytes()
                wid = launcher.window("^DuneKIT")
                text = error_text(launcher)
                self.assertRegex(text, f"^{expected}$")
                launcher.screenshot_painted(f"failure-{number}-error", wid)
                self.assertFalse((launcher.dir / "dunekit_update.exe").exists())
                self.assertEqual(launcher.exe.read_bytes(), original)
                self.assertNotIn("emit update-ready", " ".join(t for _, t in launcher.trace))

                if number == 1:  # once is enough: continue without the update into the launcher
                    accessible.click_button(launcher.proc.pid, "Weiter ohne Update")
                    self.assertEqual(launcher.answer("skip_update_to_main"), {"ok": None})
                    launcher.wait_geometry(wid, 1520, 900)
                    accessible.wait_for(launcher.proc.pid, "push button", "Bibliothek")
                    launcher.screenshot_painted("failure-1-launcher", wid)


if __name__ == "__main__":
    unittest.main()
