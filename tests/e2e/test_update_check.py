"""The update check at start as a user meets it: the window opens in the update shape when a newer release
is known, and the update log beside the executable tells why."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import BIN, SCREEN_H, SCREEN_W, Launcher
from release_server import sign_manifest
from update_server import ManifestServer
from window_changes import wait_for_size, wait_for_window
from xscreen import Screen

NEWER = {"version": " v0.2.0 ", "date": "2026-12-01", "notes": ["Neue Bibliothek", "Schnellerer Start"]}


def messages(launcher: Launcher) -> list[str]:
    """The log's messages without their time stamps; every line must carry one."""
    lines = launcher.log_lines()
    for line in lines:
        assert re.fullmatch(r"\[\d+\] .*", line), line
    return [line.split("] ", 1)[1] for line in lines]


def published(launcher: Launcher) -> int:
    """The publishing time the launcher has kept beside itself (before the manifest's hash)."""
    return int((launcher.dir / "dunekit_manifest_time.txt").read_text().split(" ")[0])


class UpdateCheckAtStart(unittest.TestCase):
    def test_a_newer_local_manifest_opens_the_update_shape_before_any_command(self):
        with ManifestServer() as server:
            files = {"updater.json": json.dumps({"manifest_url": server.url()}), "latest.json": json.dumps(NEWER)}
            with Launcher(files) as launcher:
                # Watch the window without pause until it has the update shape, and note when that was first seen:
                # asked straight from the X server in a tight loop, the sighting trails the shape by one round trip,
                # where the page's first command follows it only after the web process's whole start.
                with Screen() as screen:
                    wid = wait_for_window(launcher.proc.pid, "^DuneKIT Update$")
                    wait_for_size(screen, wid, (960, 640))
                    seen_ms = int(time.monotonic() * 1000)
                geometry = launcher.geometry(wid)
                self.assertEqual(launcher.title(wid), "DuneKIT Update")
                self.assertEqual((geometry["width"], geometry["height"]), (960, 640))
                self.assertEqual((geometry["x"], geometry["y"]), ((SCREEN_W - 960) // 2, (SCREEN_H - 640) // 2))
                first_command_ms, _ = launcher.wait_trace(r"arrive .*")
                self.assertLess(seen_ms, first_command_ms, "the shape must not wait for the page")

                boot = launcher.answer("get_boot_state")["ok"]
                self.assertEqual(boot["mode"], "update")
                self.assertEqual(boot["version"], "0.1.1")
                manifest = boot["manifest"]
                self.assertEqual(list(manifest), ["version", "date", "notes", "download_url"])
                self.assertEqual(manifest["version"], "0.2.0")
                self.assertEqual(manifest["notes"], NEWER["notes"])
                # A manifest without an address: the release file in the Linux channel of the update site.
                self.assertEqual(manifest["download_url"], "http://127.0.0.1:8765/linux/version/0.2.0/dunekit")

                self.assertEqual(messages(launcher), [
                    f"check_now local=0.1.1 assets={launcher.dir}",
                    f"manifest_url={server.url()}",
                    "using local latest.json",
                    f"UPDATE available remote=0.2.0 download={manifest['download_url']}",
                ])
            self.assertEqual(server.requests, [], "a valid local manifest replaces the server")

    def test_switched_off_writes_two_lines_and_stays_off_the_network(self):
        with ManifestServer(json.dumps({"version": "9.0.0"})) as server:
            files = {"updater.json": json.dumps({"enabled": False, "manifest_url": server.url()}),
                     "latest.json": json.dumps({"version": "9.0.0"})}
            with Launcher(files) as launcher:
                self.assertEqual(launcher.answer("get_boot_state"),
                                 {"ok": {"mode": "splash", "version": "0.1.1", "manifest": None}})
                self.assertEqual(launcher.title(launcher.window("^DuneKIT$")), "DuneKIT")
                self.assertEqual(messages(launcher),
                                 [f"check_now local=0.1.1 assets={launcher.dir}", "updater disabled"])
            self.assertEqual(server.requests, [])

    def test_without_a_local_manifest_the_server_is_asked(self):
        answer = '{"version":"0.3.0","notes":["a",1,"b"]}'  # lenient reading: the number is dropped
        with ManifestServer(answer) as server:
            files = {"updater.json": json.dumps({"manifest_url": server.url()})}
            with Launcher(files) as launcher:
                boot = launcher.answer("get_boot_state")["ok"]
                self.assertEqual(boot["mode"], "update")
                self.assertEqual(boot["manifest"]["version"], "0.3.0")
                self.assertEqual(boot["manifest"]["notes"], ["a", "b"])
                self.assertEqual(launcher.title(launcher.window("^DuneKIT Update$")), "DuneKIT Update")
                self.assertEqual(messages(launcher), [
                    f"check_now local=0.1.1 assets={launcher.dir}",
                    f"manifest_url={server.url()}",
                    f"GET {server.url()}",
                    'body_len=39 head="{\\"version\\":\\"0.3.0\\",\\"notes\\":[\\"a\\",1,\\"b\\"]}"',
                    f"GET {server.url()}.minisig",
                    f"manifest signed published={published(launcher)}",
                    f"UPDATE available remote=0.3.0 download={boot['manifest']['download_url']}",
                ])
            self.assertEqual(server.requests, ["/update/load/lastversion", "/update/load/lastversion.minisig"])

    def test_an_invalid_local_manifest_is_passed_over_for_the_server(self):
        # The local file is read exactly as it is, so its byte-order mark makes it invalid.
        with ManifestServer("0.1.1", "text/plain") as server:
            files = {"updater.json": json.dumps({"manifest_url": server.url()}),
                     "latest.json": "\ufeff" + json.dumps({"version": "9.0.0"})}
            with Launcher(files) as launcher:
                self.assertEqual(launcher.answer("get_boot_state"),
                                 {"ok": {"mode": "splash", "version": "0.1.1", "manifest": None}})
                self.assertEqual(messages(launcher), [
                    f"check_now local=0.1.1 assets={launcher.dir}",
                    f"manifest_url={server.url()}",
                    "using local latest.json",
                    f"GET {server.url()}",
                    'body_len=5 head="0.1.1"',
                    f"GET {server.url()}.minisig",
                    f"manifest signed published={published(launcher)}",
                    "up to date remote=0.1.1",
                ])
            self.assertEqual(server.requests, ["/update/load/lastversion", "/update/load/lastversion.minisig"])

    def test_forged_notes_over_plain_http_never_reach_the_update_screen(self):
        # Someone on the path keeps the publisher's signature and changes the notes.
        genuine = json.dumps({"version": "0.3.0", "notes": ["Neue Bibliothek"]})
        forged = json.dumps({"version": "0.3.0", "notes": ["Jetzt hier anmelden: http://example.invalid"]})
        cases = (("signature of the genuine manifest", sign_manifest(genuine.encode()),
                  "manifest signature refused: signature does not match the file"),
                 ("signed with another key", sign_manifest(forged.encode(), key="other"),
                  "manifest signature refused: "
                  "signed with key 2EEC8EEB9C28D6DC, which this program does not trust"),
                 ("no signature", None, "GET err: {url}.minisig: status code 404"))
        for name, signature, refusal in cases:
            with self.subTest(name), ManifestServer(forged, signature=signature) as server, \
                    Launcher({"updater.json": json.dumps({"manifest_url": server.url()})}) as launcher:
                self.assertEqual(launcher.answer("get_boot_state"),
                                 {"ok": {"mode": "splash", "version": "0.1.1", "manifest": None}})
                self.assertEqual(launcher.title(launcher.window("^DuneKIT$")), "DuneKIT")
                lines = messages(launcher)
                self.assertIn(refusal.format(url=server.url()), lines)
                self.assertEqual(lines[-1], "no manifest / fetch failed")
                self.assertFalse((launcher.dir / "dunekit_manifest_time.txt").exists())

    def test_a_halted_release_stays_halted_when_its_older_manifest_is_replayed(self):
        released = json.dumps({"version": "0.3.0", "notes": ["Neu"]})
        halted = json.dumps({"version": "0.3.0", "notes": ["Neu"], "rollout": 0})
        now = int(time.time())
        with ManifestServer(halted, signature=sign_manifest(halted.encode(), now)) as server:
            files = {"updater.json": json.dumps({"manifest_url": server.url()})}
            with Launcher(files) as launcher:
                self.assertEqual(launcher.answer("get_boot_state")["ok"]["mode"], "splash")
                self.assertIn("held back by rollout remote=0.3.0 rollout=0", messages(launcher)[-1])
                record = (launcher.dir / "dunekit_manifest_time.txt").read_text()
            self.assertEqual(record, f"{now} {hashlib.sha256(halted.encode()).hexdigest()}\n")

            # The release as it was published before the halt, signature and all.
            server.body, server.signature = released, sign_manifest(released.encode(), now - 60)
            with Launcher({**files, "dunekit_manifest_time.txt": record}) as launcher:
                self.assertEqual(launcher.answer("get_boot_state"),
                                 {"ok": {"mode": "splash", "version": "0.1.1", "manifest": None}})
                lines = messages(launcher)
                self.assertIn(f"manifest refused: published {now - 60} before the newest accepted manifest of {now}",
                              lines)
                self.assertEqual(lines[-1], "no manifest / fetch failed")
                self.assertEqual((launcher.dir / "dunekit_manifest_time.txt").read_text(), record)

    def test_the_relative_resources_folder_is_the_working_folders(self):
        # No "updater.json" beside the executable: the assets folder is "resources" in the working folder.
        with ManifestServer() as server:
            launcher = Launcher(folder_name="install", start_outside=True)
            resources = launcher.root / "resources"
            resources.mkdir()
            (resources / "updater.json").write_text(json.dumps({"manifest_url": server.url()}), encoding="utf-8")
            (resources / "latest.json").write_text(json.dumps(NEWER), encoding="utf-8")
            try:
                launcher.start()
                boot = launcher.answer("get_boot_state")["ok"]
                self.assertEqual(boot["mode"], "update")
                self.assertEqual(messages(launcher)[:3], [
                    "check_now local=0.1.1 assets=resources",
                    f"manifest_url={server.url()}",
                    "using local latest.json",
                ])
            finally:
                launcher.stop()
            self.assertEqual(server.requests, [])

    def test_a_resources_folder_everyone_may_write_in_is_passed_over(self):
        # A shared working folder: anyone could have put an unsigned manifest and configuration there.
        with ManifestServer() as server:
            launcher = Launcher(folder_name="install", start_outside=True)
            resources = launcher.root / "resources"
            resources.mkdir()
            (resources / "updater.json").write_text(json.dumps({"manifest_url": server.url()}), encoding="utf-8")
            (resources / "latest.json").write_text(json.dumps(NEWER), encoding="utf-8")
            resources.chmod(0o777)
            try:
                launcher.start()
                self.assertEqual(launcher.answer("get_boot_state")["ok"]["mode"], "splash")
                built_in = "http://127.0.0.1:8765/linux/update/load/lastversion"
                self.assertEqual(messages(launcher)[:5], [
                    "check_now local=0.1.1 assets=resources",
                    "resources/updater.json passed over: its folder is writable by every user",
                    f"manifest_url={built_in}",
                    "resources/latest.json passed over: its folder is writable by every user",
                    f"GET {built_in}",
                ])
            finally:
                launcher.stop()
            self.assertEqual(server.requests, [], "the address in the passed-over configuration is not asked")

    def test_without_a_display_the_start_fails_with_one_line_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            exe = Path(folder) / "dunekit"
            shutil.copy2(BIN, exe)
            env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
            done = subprocess.run([str(exe)], cwd=folder, env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 1)
            lines = [line for line in done.stderr.splitlines() if not line.startswith("dunekit-trace ")]
            self.assertEqual(lines, ["running the application failed: cannot open the display"])
            # The install's lock file, taken before anything else, is all it leaves.
            self.assertEqual(sorted(os.listdir(folder)), ["dunekit", "dunekit.lock"], "no update log, no other file")


if __name__ == "__main__":
    unittest.main()
