"""What a publisher runs after an upload and to change a rollout: `scripts/publish status` reads a site
folder or its address as a launcher would and finds every fault in it; `scripts/publish rollout` changes the
live release's rollout by signing only its manifests anew."""

from __future__ import annotations

import json
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import test_publish as publishing

PUBLISH = publishing.PUBLISH
TEST_KEY = publishing.TEST_KEY
OTHER_KEY = TEST_KEY.with_name("other.key")


def status(site: str, *options: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(PUBLISH), "status", site, *options], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)


def rollout(site: Path, platform: str, value: str, key: Path = TEST_KEY) -> subprocess.CompletedProcess:
    return subprocess.run([str(PUBLISH), "rollout", "--out", str(site), "--platform", platform, "--rollout", value,
                           "--key", str(key)], stdin=subprocess.DEVNULL, capture_output=True, text=True)


def flip_byte(path: Path) -> None:
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0x01
    path.write_bytes(bytes(data))


class SiteStatus(unittest.TestCase):
    """A site with both channels, each with two releases (so with patches), as the test key signs them."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        folder = Path(cls.scratch.name)
        cls.site = folder / "good" / "site"
        cls.site.parent.mkdir()
        for channel in ("windows-x86_64", "linux-x86_64"):
            for version in ("0.2.0", "0.3.0"):
                done = publishing.publish(cls.site, version, publishing.SITE_URL, rollout=25,
                                          executable=publishing.stand_in_release(folder, version, channel=channel))
                assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def own_copy(self, row: str) -> Path:
        out = Path(self.scratch.name) / row / "site"
        shutil.copytree(self.site, out)
        return out

    def test_a_good_site_is_reported_per_channel_from_its_folder_and_its_address(self):
        published = {name: publishing.publishing_time(self.site, f"{folder}latest.json", name)
                     for folder, name in (("", "windows-x86_64"), ("linux/", "linux-x86_64"))}
        with publishing.StaticServer(self.site) as server:
            # The manifests name SITE_URL: the address is checked against what they name.
            for name, where in (("folder", str(self.site)), ("address", server.base_url)):
                with self.subTest(name):
                    done = status(where, "--public-key", str(TEST_KEY.with_suffix(".pub")))
                    if name == "address":
                        self.assertEqual(done.returncode, 1, done.stdout)
                        self.assertIn(f"the manifest's addresses lie at {publishing.SITE_URL}/", done.stdout)
                        self.assertNotIn("signature refused", done.stdout)
                        continue
                    self.assertEqual(done.returncode, 0, done.stdout)
                    self.assertTrue(done.stdout.splitlines()[-1].startswith("status: the site is good "
                                                                            "(windows-x86_64, linux-x86_64)"))
                    for channel, file in (("windows-x86_64", "dunekit.exe"), ("linux-x86_64", "dunekit")):
                        section = done.stdout.split(f"{channel}: ", 1)[1]
                        self.assertIn("version 0.3.0, rollout 25 %, published", section)
                        self.assertIn(time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(
                            published[channel])), section)
                        size = (self.site / ("linux/" if channel.startswith("linux") else "")
                                / "version/0.3.0" / file).stat().st_size
                        self.assertIn(f"{file}: {size:,} bytes, signature verifies", section)
                        self.assertIn("patch from 0.2.0: ", section)
                        self.assertIn("decodes to 0.3.0", section)

    def test_a_site_served_at_the_address_its_manifests_name_is_good_with_the_key_its_executables_name(self):
        out = self.own_copy("served")
        with publishing.StaticServer(out) as server:
            for channel in ("windows-x86_64", "linux-x86_64"):
                done = publishing.publish(out, "0.4.0", server.base_url, executable=publishing.stand_in_release(
                    out.parent, "0.4.0", channel=channel))
                self.assertEqual(done.returncode, 0, done.stderr)
            done = status(server.base_url + "/")
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assertIn("(from the published executables' dunekit-release lines)", done.stdout)
            self.assertIn(f"{server.base_url}/linux/update/load/lastversion", done.stdout)
            self.assertIn("/linux/version/0.4.0/patch/from-0.3.0.zst", server.paths)

    def test_each_fault_is_found_and_ends_the_status_with_an_error(self):
        def another_channels_manifest(out: Path) -> None:
            for name in ("lastversion", "lastversion.minisig"):
                shutil.copyfile(out / "update/load" / name, out / "linux/update/load" / name)

        cases = [
            ("a changed byte in an executable", lambda out: flip_byte(out / "linux/version/0.3.0/dunekit"),
             "dunekit: signature refused"),
            ("a changed byte in a manifest", lambda out: flip_byte(out / "update/load/lastversion"),
             "update/load/lastversion: signature refused"),
            ("a missing signature of an executable",
             lambda out: (out / "version/0.3.0/dunekit.exe.minisig").unlink(), "dunekit.exe.minisig"),
            ("a missing signature of a manifest", lambda out: (out / "linux/update/load/lastversion.minisig").unlink(),
             "linux/update/load/lastversion.minisig: missing"),
            ("a patch that does not decode", lambda out: flip_byte(out / "linux/version/0.3.0/patch/from-0.2.0.zst"),
             "patch from 0.2.0 does not decode to 0.3.0"),
            ("a compressed file that does not decode", lambda out: flip_byte(out / "version/0.3.0/dunekit.exe.zst"),
             "compressed file does not decode to the release"),
            ("a manifest of another channel", another_channels_manifest,
             "linux/update/load/lastversion: a manifest of windows-x86_64, not of linux-x86_64"),
            ("a manifest published days ahead",
             lambda out: publishing.resign_manifests(out / "linux", TEST_KEY, "", int(time.time()) + 3 * 24 * 3600),
             "linux/update/load/lastversion: published at "),
            ("a record that differs from the launchers' manifest",
             lambda out: shutil.copyfile(out / "version/0.3.0/dunekit.exe.minisig", out / "latest.json"),
             "latest.json differs from update/load/lastversion"),
        ]
        for row, (name, damage, fault) in enumerate(cases):
            with self.subTest(name):
                out = self.own_copy(f"fault-{row}")
                damage(out)
                done = status(str(out))
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(f"FAULT: {fault}", done.stdout)
                self.assertRegex(done.stdout.splitlines()[-1], r"^status: [0-9]+ faults? in ")
        with self.subTest("another key"):
            done = status(str(self.site), "--public-key", str(OTHER_KEY.with_suffix(".pub")))
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn("signature refused", done.stdout)
        with self.subTest("no site"):
            done = status(str(Path(self.scratch.name) / "none"))
            self.assertEqual(done.returncode, 1, done.stdout)

    def test_a_rollout_change_signs_only_the_channels_manifests_anew(self):
        out = self.own_copy("rollout")
        before = publishing.snapshot(out)
        last = publishing.publishing_time(out)
        for value, expected in (("50", 50), ("0", 0), ("all", None)):
            with self.subTest(rollout=value):
                done = rollout(out, "linux", value)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(f"rollout of 0.3.0 for linux-x86_64: ", done.stdout)
                now = publishing.snapshot(out)
                manifest = json.loads(now["linux/latest.json"])
                self.assertEqual(manifest.get("rollout"), expected)
                self.assertEqual({k: v for k, v in manifest.items() if k != "rollout"},
                                 {k: v for k, v in json.loads(before["linux/latest.json"]).items() if k != "rollout"})
                self.assertEqual(now["linux/update/load/lastversion"], now["linux/latest.json"])
                self.assertGreater(publishing.publishing_time(out), last)
                last = publishing.publishing_time(out)
                changed = {name for name in now if now[name] != before.get(name)}
                self.assertEqual(changed, {"linux/latest.json", "linux/latest.json.minisig",
                                           "linux/update/load/lastversion", "linux/update/load/lastversion.minisig"})
                self.assertEqual(set(now), set(before))
        self.assertEqual(status(str(out)).returncode, 0)

        refused = [("a rollout beyond 100", "linux", "101", TEST_KEY, "rollout 101: a percentage 0..100, or all"),
                   ("not a number", "linux", "half", TEST_KEY, "rollout half"),
                   ("a key that did not publish it", "linux", "10", OTHER_KEY, "is not signed by"),
                   ("a channel with nothing published", "windows", "10", TEST_KEY, "no release is published")]
        for row, (name, platform, value, key, reason) in enumerate(refused):
            with self.subTest(name):
                site = Path(self.scratch.name) / f"refused-{row}" / "site"
                if platform == "windows":
                    (site / "linux").mkdir(parents=True)
                    shutil.copytree(out / "linux", site / "linux", dirs_exist_ok=True)
                else:
                    shutil.copytree(out, site)
                kept = publishing.snapshot(site)
                done = rollout(site, platform, value, key)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(reason, done.stderr)
                self.assertEqual(publishing.snapshot(site), kept)


if __name__ == "__main__":
    unittest.main()
