"""Moving the installs to a new key set, as a publisher does once a key is lost or leaks: the release that
trusts the new set is signed with a key the installs trust today, and from the moment it runs only the new
set counts. Driven through the real window of an install that updates itself from one site served by nginx,
which scripts/publish fills release by release."""

from __future__ import annotations

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import accessible
from harness import BIN, ROOT
from test_install import BUILT_IN_SERVER_PORT, Installed, wait_until

sys.path.append(str(ROOT / "tests"))  # last, so that tests/http shadows no module
import update_site  # noqa: E402 (tests/, shared with the Windows tests)

KEYS = ROOT / "tests" / "keys"
ROTATED = BIN.with_name("dunekit_rotated")  # 0.2.0, trusting only the backup key
ROTATED_NEXT = BIN.with_name("dunekit_rotated_next")  # 0.3.0, the same


def key_id(name: str) -> str:
    """A test key's id, as its ".pub" file's comment names it."""
    return (KEYS / f"{name}.pub").read_text().splitlines()[0].rsplit(" ", 1)[1]


class KeyRotation(unittest.TestCase):
    def update_through_the_window(self, installed: Installed, version: str) -> None:
        installed.start()
        installed.window("^DuneKIT Update$")
        accessible.click(accessible.wait_for(installed.proc.pid, "push button", "Installieren & Neustart"))
        self.assertEqual(installed.proc.wait(45), 0)
        installed.wait_trace(r'answer get_boot_state (\{"ok":\{"mode":"\w+","version":"' + version.replace(".", r"\.")
                             + '".*)')
        wait_until(lambda: not (installed.dir / "dunekit.exe.old").exists(),
                   lambda: f"{version} did not prove itself; log {installed.log_lines()}")
        installed.stop()

    def test_an_install_moves_to_the_new_key_set_and_then_refuses_the_old_key(self):
        with tempfile.TemporaryDirectory() as scratch:
            site = Path(scratch) / "site"
            installed = Installed(Path(scratch) / "daten")
            try:
                with update_site.Nginx(site, port=BUILT_IN_SERVER_PORT) as server:
                    # The live release trusts the test key only; the next one trusts only the backup key and
                    # is signed with the test key, which every install of the channel accepts.
                    update_site.publish(site, server.base_url, BIN, "0.1.1", "linux")
                    update_site.publish(site, server.base_url, ROTATED, "0.2.0", "linux")
                    self.update_through_the_window(installed, "0.2.0")
                    self.assertEqual(installed.exe.read_bytes(), ROTATED.read_bytes())

                    # From now on the live release trusts the backup key alone: publishing with the old key
                    # is refused, and the backup key signs the next release.
                    refused = update_site.publish_result(site, server.base_url, ROTATED_NEXT, "0.3.0", "linux")
                    self.assertNotEqual(refused.returncode, 0)
                    self.assertIn(key_id("test"), refused.stderr)
                    update_site.publish(site, server.base_url, ROTATED_NEXT, "0.3.0", "linux", key=KEYS / "backup.key")
                    status = subprocess.run([str(update_site.PUBLISH), "status", server.base_url], capture_output=True,
                                            text=True)
                    self.assertEqual(status.returncode, 0, status.stdout + status.stderr)
                    self.update_through_the_window(installed, "0.3.0")
            finally:
                installed.stop()
            self.assertEqual(installed.exe.read_bytes(), ROTATED_NEXT.read_bytes())
            self.assertFalse((installed.dir / "dunekit_failed.txt").exists(), installed.log_lines())
            self.assertFalse([line for line in installed.log_lines() if "refused" in line], installed.log_lines())


if __name__ == "__main__":
    unittest.main()
