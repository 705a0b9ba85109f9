"""Download faults of the disk as a user meets them, with the real launcher in a private mount namespace:
an executable folder that is read-only, and a disk that fills up mid-download. Each ends on the error
screen with its text, leaves no partial file, and the launcher goes on into its main screen."""

from __future__ import annotations

import os
import subprocess
import unittest
from pathlib import Path

import accessible
from harness import BIN, Launcher
from release_server import ReleaseServer, sign
from test_update_install import error_text, local_manifest_files

READ_ONLY = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$1/dunekit"'
# A disk with room for the launcher and 256 KiB more.
SMALL_DISK = ('mkdir "$1.stage" && cp -a "$1/." "$1.stage/" && mount -t tmpfs -o size="$2" tmpfs "$1" && '
              'cp -a "$1.stage/." "$1/" && exec "$1/dunekit"')


def private_mounts_available() -> bool:
    return os.geteuid() == 0 and subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0


@unittest.skipUnless(private_mounts_available(), "needs root for a private mount namespace")
class DiskFaults(unittest.TestCase):
    def check_fault(self, script: str, extra: list[str], expected_prefix: str, expected_cause: str, name: str):
        release = os.urandom(2 << 20)
        # Signed: the download fetches the release's signature first, and then meets the disk's fault.
        with ReleaseServer(release, sign(release, "version:0.2.0")) as server:
            launcher = Launcher(local_manifest_files(server.url), folder_name="install")
            try:
                launcher.start(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                str(launcher.dir), *extra])
                self.run_fault(launcher, expected_prefix, expected_cause, name)
            finally:
                launcher.stop()

    def run_fault(self, launcher: Launcher, expected_prefix: str, expected_cause: str, name: str):
        wid = launcher.window("^DuneKIT")
        text = error_text(launcher)
        self.assertTrue(text.startswith(expected_prefix), text)
        self.assertIn(expected_cause, text)
        launcher.screenshot_painted(f"fault-{name}", wid)
        # What the launcher sees of its folder, through its own mount namespace.
        seen = Path(f"/proc/{launcher.proc.pid}/root") / str(launcher.dir).lstrip("/")
        self.assertNotIn("dunekit_update.exe", os.listdir(seen))

        accessible.click_button(launcher.proc.pid, "Weiter ohne Update")
        self.assertEqual(launcher.answer("skip_update_to_main"), {"ok": None})
        launcher.wait_geometry(wid, 1520, 900)
        accessible.wait_for(launcher.proc.pid, "push button", "Bibliothek")

    def test_a_read_only_executable_folder(self):
        self.check_fault(READ_ONLY, [], "Temp-Datei: ", "Read-only file system", "read-only")

    def test_a_disk_that_fills_up_mid_download(self):
        size = BIN.stat().st_size + (256 << 10)
        self.check_fault(SMALL_DISK, [str(size)], "Schreiben: ", "No space left on device", "disk-full")


if __name__ == "__main__":
    unittest.main()
