"""Which key scripts/publish signs with: one that the channel's installs accept (the set of the live
release, or of the new executable when nothing is live yet), never a revoked one; revocations named once are
listed by every later manifest of the channel. Small stand-in programs: only their "dunekit-release" line
matters here."""

from __future__ import annotations

import json
import subprocess
import sys
import time
import tempfile
import unittest
from pathlib import Path

from harness import ROOT

sys.path.append(str(ROOT / "tests"))  # last, so that tests/http shadows no module
import update_site  # noqa: E402 (tests/, shared with the Windows tests)

KEYS = ROOT / "tests" / "keys"
BASE_URL = "http://127.0.0.1:8765"


def key_line(name: str) -> str:
    return next(line for line in (KEYS / f"{name}.pub").read_text().splitlines() if line.startswith("RW"))


def key_id(name: str) -> str:
    return (KEYS / f"{name}.pub").read_text().splitlines()[0].rsplit(" ", 1)[1]


def program(folder: Path, version: str, keys: list[str]) -> Path:
    """A Linux program as far as publishing reads one, trusting the named test keys."""
    path = folder / f"dunekit-{version}-{'-'.join(keys)}"
    marker = (f"dunekit-release version={version} key={key_line(keys[0])} channel=linux-x86_64 "
              f"keys={','.join(key_line(name) for name in keys)}\n")
    path.write_bytes(b"\x7fELF" + bytes(4096) + marker.encode() + version.encode() * 64)
    return path


def files_of(folder: Path) -> dict[str, bytes]:
    return {str(path.relative_to(folder)): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


class SigningKeys(unittest.TestCase):
    def test_a_key_that_no_install_of_the_channel_accepts_is_refused_before_anything_is_written(self):
        cases = [
            # name, live release's keys (None: nothing published), new release's keys, signing key, --revoke,
            # what the refusal names
            ("a key outside the new program's set, nothing live", None, ["test"], "other", [],
             f"(id {key_id('other')}) is not one that"),
            ("the new set's key while the live release trusts the old one", ["test"], ["backup"], "backup", [],
             f"(id {key_id('backup')}) is not one that the live release 0.1.0 trusts"),
            ("a key the live release trusts but this manifest revokes", ["test", "backup"], ["test", "backup"],
             "test", [key_id("test")], f"(id {key_id('test')}) is revoked"),
            ("every key of the new program revoked", ["test", "backup"], ["test"], "backup", [key_id("test")],
             "every key"),
            ("a revocation that is no key id", None, ["test"], "test", ["ABCDEF"], "--revoke 'ABCDEF'"),
        ]
        for name, live, new, signer, revoke, refusal in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                site = Path(scratch) / "site"
                if live is not None:
                    update_site.publish(site, BASE_URL, program(Path(scratch), "0.1.0", live), "0.1.0", "linux",
                                        key=KEYS / f"{live[0]}.key")
                before = files_of(site) if site.exists() else {}
                done = update_site.publish_result(site, BASE_URL, program(Path(scratch), "0.2.0", new), "0.2.0",
                                                  "linux", key=KEYS / f"{signer}.key",
                                                  extra=tuple(arg for key in revoke for arg in ("--revoke", key)))
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn(refusal, done.stderr)
                self.assertEqual(files_of(site) if site.exists() else {}, before, "nothing written")

    def test_a_new_key_set_is_signed_with_the_old_one_and_revocations_stay_in_every_later_manifest(self):
        with tempfile.TemporaryDirectory() as scratch:
            site = Path(scratch) / "site"
            update_site.publish(site, BASE_URL, program(Path(scratch), "0.1.0", ["test"]), "0.1.0", "linux")
            # The release that moves the installs to the backup key is signed with the key they trust today.
            moving = update_site.publish_result(site, BASE_URL, program(Path(scratch), "0.2.0", ["backup"]), "0.2.0",
                                                "linux", extra=("--revoke", key_id("other")))
            self.assertEqual(moving.returncode, 0, moving.stderr)
            self.assertIn(f"signing with key {key_id('test')}, which the live release 0.1.0 trusts; the release "
                          f"moves its installs to the key set {key_id('backup')}", moving.stdout)
            # The next one is signed with the new key, and lists the revocation without being told again, as
            # does a rollout change of it.
            update_site.publish(site, BASE_URL, program(Path(scratch), "0.3.0", ["backup"]), "0.3.0", "linux",
                                key=KEYS / "backup.key")
            manifest = json.loads((site / "linux" / "latest.json").read_text())
            self.assertEqual(manifest["revoked_keys"], [key_id("other")])
            update_site.publish(site, BASE_URL, program(Path(scratch), "0.3.0", ["backup"]), "0.3.0", "linux",
                                key=KEYS / "backup.key", extra=("--rollout", "50", "--revoke", key_id("test")))
            manifest = json.loads((site / "linux" / "latest.json").read_text())
            self.assertEqual(manifest["rollout"], 50)
            self.assertEqual(manifest["revoked_keys"], sorted([key_id("other"), key_id("test")]))

            # The status check reads the site as launchers would: the manifest is signed with the backup key
            # that the published executables trust, and names the revoked keys.
            status = subprocess.run([str(update_site.PUBLISH), "status", str(site)], capture_output=True, text=True)
            self.assertEqual(status.returncode, 0, status.stdout + status.stderr)
            self.assertIn(f"revoked keys: {', '.join(sorted([key_id('other'), key_id('test')]))}", status.stdout)

    def test_the_status_check_refuses_a_manifest_signed_with_a_key_it_revokes(self):
        with tempfile.TemporaryDirectory() as scratch:
            site = Path(scratch) / "site"
            update_site.publish(site, BASE_URL, program(Path(scratch), "0.1.0", ["test", "backup"]), "0.1.0", "linux")
            # A manifest changed by hand to revoke the key it was signed with, and signed again with it.
            latest = site / "linux" / "latest.json"
            manifest = json.loads(latest.read_text())
            manifest["revoked_keys"] = [key_id("test")]
            for path in (latest, site / "linux" / "update" / "load" / "lastversion"):
                path.write_text(json.dumps(manifest))
                path.with_name(path.name + ".minisig").unlink()
                subprocess.run(["minisign", "-S", "-s", str(KEYS / "test.key"), "-m", str(path), "-t",
                                f"manifest dunekit linux-x86_64 {int(time.time())}"], check=True,
                               stdin=subprocess.DEVNULL, capture_output=True)
            status = subprocess.run([str(update_site.PUBLISH), "status", str(site)], capture_output=True, text=True)
            self.assertEqual(status.returncode, 1, status.stdout)
            self.assertIn(f"signed with key {key_id('test')}, which the manifest revokes", status.stdout)


if __name__ == "__main__":
    unittest.main()
