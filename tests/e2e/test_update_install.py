"""Installing an update as a user meets it: the launcher downloads a signed new version from a local
server, shows the notes, and on "Installieren (Notes aus)" swaps itself for the new version, which starts
from the same path; a file that fails its signature check never replaces anything."""

from __future__ import annotations

import json
import os
import time
import unittest
from pathlib import Path

from harness import Launcher, x
from release_server import ReleaseServer, sign
from test_page_screens import CONTENT_LEFT, CTA, close_to, photograph_until

# An install folder whose name a shell would split or expand.
AWKWARD_FOLDER = "Spiele von Jürgen 'O\"Neil' $HOME %PATH% `id`"
NOTES = [f"Verbesserung Nummer {n}: schneller, stabiler und schöner" for n in range(1, 13)]

# The "new version": notes its own path and working folder, then ends.
NEW_VERSION = (
    b"#!/bin/sh\n"
    b'here=$(dirname "$0")\n'
    b"printf '%s\\n%s\\n' \"$0\" \"$PWD\" > \"$here/started.tmp\"\n"
    b'mv "$here/started.tmp" "$here/started"\n'
    + b"# padding of the stand-in release\n" * 64
)


def update_files(download_url: str) -> dict[str, str]:
    manifest = {"version": "0.2.0", "date": "2026-12-01", "notes": NOTES, "download_url": download_url}
    return {"updater.json": "{}", "latest.json": json.dumps(manifest)}


def wait_for(path: Path, timeout: float = 15) -> bool:
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def cta_rows(image) -> list[int]:
    return image.rows_where(CONTENT_LEFT + 12, CTA, 2)


class UpdateInstall(unittest.TestCase):
    def test_hidden_notes_install_swaps_the_executable_and_starts_the_new_version(self):
        with ReleaseServer(NEW_VERSION, sign(NEW_VERSION, "version:0.2.0")) as server, Launcher(
            update_files(server.url), folder_name=AWKWARD_FOLDER, start_outside=True
        ) as launcher:
            wid = launcher.window("^DuneKIT")
            launcher.wait_geometry(wid, 960, 640)
            launcher.wait_trace(r"emit update-ready .*", timeout=30)
            self.assertEqual(launcher.answer("mark_downloaded"), {"ok": None})

            # Twelve notes scroll inside the card: the install buttons stay in the window.
            image = photograph_until(launcher, wid, "install-notes", lambda image: bool(cta_rows(image)))
            rows = cta_rows(image)
            self.assertTrue(rows, "the install buttons are out of sight")
            self.assertLess(rows[-1], 640 - 28)
            middle = rows[len(rows) // 2]
            # "Installieren (Notes aus)" sits 10 px right of the white "Installieren & Neustart"; the white
            # button's end is read on a row above its text.
            above_text = rows[0] + 3
            cta_end = next(px for px in range(CONTENT_LEFT + 12, 960)
                           if not close_to(image.at(px, above_text), CTA, 2))
            x("xdotool", "mousemove", "--window", wid, "--sync", str(cta_end + 10 + 30), str(middle))
            x("xdotool", "click", "1")

            self.assertEqual(launcher.answer("apply_update"), {"ok": None})
            self.assertEqual(launcher.proc.wait(15), 0)
            self.assertTrue(wait_for(launcher.dir / "started"), "the new version did not start")
            self.assertEqual((launcher.dir / "started").read_text(encoding="utf-8"),
                             f"{launcher.exe}\n{launcher.working_dir}\n")
            self.assertEqual(launcher.exe.read_bytes(), NEW_VERSION)
            self.assertTrue(os.access(launcher.exe, os.X_OK))
            self.assertEqual((launcher.dir / "notes_hidden.txt").read_bytes(), b"0.2.0\n")
            self.assertEqual(sorted(os.listdir(launcher.dir)),
                             sorted(["dunekit", "dunekit-update.log", "latest.json", "notes_hidden.txt", "started",
                                     "updater.json"]))

    def test_a_file_failing_its_signature_check_is_refused_and_removed(self):
        other_bytes = NEW_VERSION.replace(b"started", b"STARTED")
        cases = [
            ("tampered executable", sign(other_bytes, "version:0.2.0"), "Signatur ungültig"),
            ("no signature", None, "Signatur fehlt"),
            ("an older release's signature", sign(NEW_VERSION, "version:0.1.9"), "Signatur ungültig"),
        ]
        for name, signature, text in cases:
            with self.subTest(name), ReleaseServer(NEW_VERSION, signature) as server, Launcher(
                update_files(server.url)
            ) as launcher:
                original = launcher.exe.read_bytes()
                wid = launcher.window("^DuneKIT")
                _, error = launcher.wait_trace(r"emit update-error (.*)", timeout=30)
                self.assertEqual(json.loads(error.group(1)), text)
                image = photograph_until(launcher, wid, "install-refused", lambda image: bool(cta_rows(image)))
                self.assertTrue(cta_rows(image), "no 'Weiter ohne Update' button")
                self.assertFalse((launcher.dir / "dunekit_update.exe").exists())
                self.assertEqual(launcher.exe.read_bytes(), original)
                self.assertNotIn("emit update-ready", " ".join(t for _, t in launcher.trace))


if __name__ == "__main__":
    unittest.main()
