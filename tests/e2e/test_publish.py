"""Publishing as a publisher meets it: scripts/publish signs a build and writes a folder that a plain static
web server serves as the update server, and the launcher installs from it; a version that is not newer than
the published one is refused."""

from __future__ import annotations

import functools
import json
import os
import random
import shutil
import subprocess
import tempfile
import threading
import unittest
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from harness import BIN, ROOT, Launcher

PUBLISH = ROOT / "scripts" / "publish"
TEST_KEY = ROOT / "tests" / "keys" / "test.key"


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, *_args):
        pass


class StaticServer:
    """Serves a folder as it is, like any static web server, and notes the paths asked for."""

    def __init__(self, folder: Path):
        self.paths: list[str] = []
        paths = self.paths

        class NotingHandler(QuietHandler):
            def send_head(self):
                paths.append(self.path)
                return super().send_head()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(NotingHandler, directory=str(folder)))
        self.server.daemon_threads = True
        self.base_url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def __enter__(self) -> "StaticServer":
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *_exc) -> None:
        self.server.shutdown()
        self.server.server_close()


def publishing_time(out: Path, manifest: str = "linux/latest.json", channel_name: str = "linux-x86_64") -> int:
    """The time of publishing that the manifest's signature names, once minisign has verified it with the
    test key for the channel (the Linux one unless told)."""
    verified = subprocess.run(["minisign", "-V", "-p", str(TEST_KEY.with_suffix(".pub")), "-m", str(out / manifest)],
                              capture_output=True, text=True)
    if verified.returncode != 0:
        raise AssertionError(f"{manifest}: {verified.stderr}")
    comment = next(line for line in verified.stdout.splitlines() if line.startswith("Trusted comment: "))
    kind, product, channel, published = comment.removeprefix("Trusted comment: ").split(" ")
    if (kind, product, channel) != ("manifest", "dunekit", channel_name):
        raise AssertionError(f"{manifest}: signed as {comment!r}")
    return int(published)


def publish(out: Path, version: str, base_url: str, executable: Path = BIN.with_name("dunekit_next"),
            notes: str = "Neue Bibliothek\n\nSchnellerer Start\n", date: str = "2026-12-14",
            rollout: int | None = None, key: Path = TEST_KEY,
            allow_test_key: bool = True, tools: Path | None = None) -> subprocess.CompletedProcess:
    """`tools`: a folder whose programs come before the system's (stand-ins that fail)."""
    notes_file = out.parent / "notes.txt"
    notes_file.write_text(notes, encoding="utf-8")
    extra = [] if rollout is None else ["--rollout", str(rollout)]
    return subprocess.run([str(PUBLISH), "--version", version, "--executable", str(executable), "--notes",
                           str(notes_file), "--base-url", base_url, "--key", str(key), "--out", str(out),
                           "--date", date, *extra, *(["--allow-test-key"] if allow_test_key else [])],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=None if tools is None else {**os.environ, "PATH": f"{tools}:{os.environ['PATH']}"})


def failing_tool(folder: Path, name: str, when: str = "") -> Path:
    """A stand-in for the program `name` in `folder` that fails when its arguments contain `when` (always when
    empty) and otherwise runs the real one."""
    folder.mkdir(parents=True, exist_ok=True)
    real = shutil.which(name)
    stand_in = folder / name
    stand_in.write_text(f'#!/bin/sh\ncase "$*" in *"{when}"*) echo "{name} stand-in fails" >&2; exit 1;; esac\n'
                        f'exec {real} "$@"\n')
    stand_in.chmod(0o755)
    return folder


def stand_in_release(folder: Path, version: str, variant: int = 0) -> Path:
    """A small Linux release as publishing reads one, for the tests of the folder that start no launcher: the
    same bytes in every version but for a few places, so that patches between versions are small, and the
    "dunekit-release" line of a test-key build reporting `version`. `variant` makes other bytes of the same
    version. (Publishing the built launcher instead costs a minute of compression per test on the
    sanitizer build.)"""
    body = bytearray(random.Random(7).randbytes(256 << 10))
    changes = random.Random(f"{version} {variant}")
    for at in (len(body) // 7, len(body) // 2, len(body) - 9000):
        body[at:at + 3000] = changes.randbytes(3000)
    test_key_line = TEST_KEY.with_suffix(".pub").read_text().splitlines()[1]
    release = folder / (f"dunekit-{version}" + ("" if variant == 0 else f"-{variant}"))
    release.write_bytes(b"\x7fELF" + bytes(body)
                        + f"\ndunekit-release version={version} key={test_key_line} channel=linux-x86_64\n".encode())
    return release


def snapshot(folder: Path) -> dict[str, bytes]:
    return {str(path.relative_to(folder)): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


class Publish(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.out = Path(self.scratch.name) / "site"

    def tearDown(self):
        self.scratch.cleanup()

    def publish_two_releases(self) -> None:
        """0.1.1 and then 0.2.0 into the test's folder, the second with a patch from the first."""
        for version in ("0.1.1", "0.2.0"):
            done = publish(self.out, version, "https://updates.example",
                           executable=stand_in_release(Path(self.scratch.name), version))
            self.assertEqual(done.returncode, 0, done.stderr)

    def own_copy(self, row: str, of: Path | None = None) -> Path:
        """A folder of the row's own (a copy of `of` when given): a row that wrongly publishes cannot make a
        later row fail for its reason."""
        out = Path(self.scratch.name) / row / "site"
        if of is None:
            out.parent.mkdir()
        else:
            shutil.copytree(of, out)
        return out

    def test_a_published_folder_on_a_static_server_updates_the_launcher(self):
        self.out.mkdir()
        with StaticServer(self.out) as server:
            done = publish(self.out, "0.2.0", server.base_url + "/")
            self.assertEqual(done.returncode, 0, done.stderr)
            manifest = json.loads((self.out / "linux/latest.json").read_text(encoding="utf-8"))
            release = BIN.with_name("dunekit_next")
            compressed = self.out / "linux/version/0.2.0/dunekit.zst"
            self.assertEqual(manifest, {"version": "0.2.0", "date": "2026-12-14",
                                        "notes": ["Neue Bibliothek", "Schnellerer Start"],
                                        "download_url": server.base_url + "/linux/version/0.2.0/dunekit",
                                        "size": release.stat().st_size,
                                        "compressed": {"url": server.base_url + "/linux/version/0.2.0/dunekit.zst",
                                                       "size": compressed.stat().st_size}})
            self.assertEqual(subprocess.run(["zstd", "-d", "-c", str(compressed)], capture_output=True).stdout,
                             release.read_bytes())
            self.assertEqual((self.out / "linux/update/load/lastversion").read_bytes(),
                             (self.out / "linux/latest.json").read_bytes())

            config = {"manifest_url": server.base_url + "/linux/update/load/lastversion"}
            with Launcher({"updater.json": json.dumps(config)}) as launcher:
                _, ready = launcher.wait_trace(r"emit update-ready (.*)", timeout=60)
                self.assertEqual(json.loads(ready.group(1))["manifest"],
                                 {key: manifest[key] for key in ("version", "date", "notes", "download_url")})
                self.assertEqual((launcher.dir / "dunekit_update.exe").read_bytes(), release.read_bytes())
            self.assertIn("/linux/version/0.2.0/dunekit.zst", server.paths)
            self.assertNotIn("/linux/version/0.2.0/dunekit", server.paths, "the compressed file serves")

    def test_a_launcher_that_is_the_base_of_a_patch_fetches_only_the_patch(self):
        self.out.mkdir()
        with StaticServer(self.out) as server:
            self.assertEqual(publish(self.out, "0.1.1", server.base_url, executable=BIN).returncode, 0)
            done = publish(self.out, "0.2.0", server.base_url)
            self.assertEqual(done.returncode, 0, done.stderr)
            manifest = json.loads((self.out / "linux/latest.json").read_text(encoding="utf-8"))
            self.assertEqual([patch["base_version"] for patch in manifest["patches"]], ["0.1.1"])

            config = {"manifest_url": server.base_url + "/linux/update/load/lastversion"}
            with Launcher({"updater.json": json.dumps(config)}) as launcher:
                _, ready = launcher.wait_trace(r"emit update-ready (.*)", timeout=60)
                self.assertEqual(json.loads(ready.group(1))["manifest"]["version"], "0.2.0")
                self.assertEqual((launcher.dir / "dunekit_update.exe").read_bytes(),
                                 BIN.with_name("dunekit_next").read_bytes())
            self.assertIn("/linux/version/0.2.0/patch/from-0.1.1.zst", server.paths)
            self.assertIn("/linux/version/0.2.0/dunekit.minisig", server.paths)
            self.assertNotIn("/linux/version/0.2.0/dunekit", server.paths, "the whole file is not fetched")

    def test_a_release_halted_at_zero_is_held_back_and_offered_once_widened(self):
        self.out.mkdir()
        with StaticServer(self.out) as server:
            config = {"updater.json": json.dumps({"manifest_url": server.base_url + "/linux/update/load/lastversion"})}
            self.assertEqual(publish(self.out, "0.2.0", server.base_url, rollout=100).returncode, 0)
            done = publish(self.out, "0.2.0", server.base_url, rollout=0)
            self.assertEqual(done.returncode, 0, done.stderr)
            with Launcher(config) as launcher:
                self.assertEqual(launcher.answer("get_boot_state"),
                                 {"ok": {"mode": "splash", "version": "0.1.1", "manifest": None}})
                bucket = (launcher.dir / "rollout_bucket.txt").read_text(encoding="ascii")
                self.assertRegex(bucket, r"^[0-9]{1,2}\n$")
                self.assertIn(f"held back by rollout remote=0.2.0 rollout=0 bucket={bucket.strip()}",
                              [line.split("] ", 1)[1] for line in launcher.log_lines()])

            self.assertEqual(publish(self.out, "0.2.0", server.base_url, rollout=int(bucket) + 1).returncode, 0)
            with Launcher({**config, "rollout_bucket.txt": bucket}) as launcher:
                launcher.wait_trace(r"emit update-ready (.*)", timeout=60)

    def test_only_a_newer_version_is_published(self):
        scratch = Path(self.scratch.name)
        release = stand_in_release(scratch, "0.2.0")
        self.assertEqual(publish(self.out, "0.2.0", "https://updates.example", executable=release).returncode, 0)
        before = snapshot(self.out)
        not_newer, not_numbers = "is not newer than the published", "numbers separated by '.' only"
        # (The executable reports 0.2.0: a version it does not report is refused for that too, so the one row
        # that shows the comparison has an executable of its own.)
        cases = [("an older one", "0.1.9", not_newer), ("the same with a zero more", "0.2.0.0", ""),
                 ("not a version", "v0.3.0", not_numbers), ("with a blank", "0.3 .0", not_numbers),
                 # Each would compare as newer than the plain 0.3.0 published after it.
                 ("a pre-release", "0.3.0-rc1", not_numbers), ("build metadata", "0.3.0+1", not_numbers),
                 ("letters behind the numbers", "0.3.0rc1", not_numbers), ("a trailing dot", "0.3.", not_numbers),
                 ("two dots in a row", "0..3", not_numbers)]
        for row, (name, version, reason) in enumerate(cases):
            with self.subTest(name):
                out = self.own_copy(f"version-{row}", of=self.out)
                executable = stand_in_release(out.parent, version) if reason == not_newer else release
                done = publish(out, version, "https://updates.example", executable=executable)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertTrue(done.stderr.startswith("publish: "), done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(snapshot(out), before, "a refused release changes nothing")
        # The same version again may only change its rollout: not the executable, not the notes.
        for row, (name, changed, reason) in enumerate([
                ("another executable", {"executable": stand_in_release(scratch, "0.2.0", variant=1)},
                 "published with another executable"),
                ("other notes", {"notes": "Andere Notizen\n"}, "published with other notes"),
                ("a rollout out of range", {"rollout": 101}, "rollout 101: a percentage"),
                ("a negative rollout", {"rollout": -1}, "rollout -1: a percentage")]):
            with self.subTest(name):
                out = self.own_copy(f"same-{row}", of=self.out)
                done = publish(out, "0.2.0", "https://updates.example", **{"executable": release, **changed})
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertTrue(done.stderr.startswith("publish: "), done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(snapshot(out), before, "a refused release changes nothing")
        self.assertEqual(snapshot(self.out), before)
        self.assertEqual(publish(self.out, "0.10.0", "https://updates.example",
                                 executable=stand_in_release(scratch, "0.10.0")).returncode, 0)
        self.assertEqual(json.loads((self.out / "linux/latest.json").read_text())["version"], "0.10.0")

    def test_a_rollout_is_written_and_changed_by_publishing_the_same_version_again(self):
        executable = stand_in_release(Path(self.scratch.name), "0.2.0")
        self.assertEqual(publish(self.out, "0.2.0", "https://updates.example", executable=executable,
                                 rollout=10).returncode, 0)
        published = snapshot(self.out)
        first = json.loads(published["linux/latest.json"])
        self.assertEqual(first["rollout"], 10)
        release = {name: data for name, data in published.items() if name.startswith("linux/version/")}
        last_time = publishing_time(self.out)
        # Widened, halted, and released to all: a later date given on the way changes nothing but the rollout.
        for rollout, expected in [(50, 50), (0, 0), (None, None)]:
            with self.subTest(rollout=rollout):
                done = publish(self.out, "0.2.0", "https://updates.example", executable=executable,
                               date="2027-01-05", rollout=rollout)
                self.assertEqual(done.returncode, 0, done.stderr)
                now = snapshot(self.out)
                # Signed anew, later than before, even within the same second: an older one cannot undo it.
                self.assertGreater(publishing_time(self.out), last_time)
                last_time = publishing_time(self.out)
                self.assertEqual(publishing_time(self.out, "linux/update/load/lastversion"), last_time)
                manifest = json.loads(now["linux/latest.json"])
                self.assertEqual(manifest.get("rollout"), expected)
                self.assertEqual({k: v for k, v in manifest.items() if k != "rollout"},
                                 {k: v for k, v in first.items() if k != "rollout"})
                self.assertEqual(now["linux/update/load/lastversion"], now["linux/latest.json"])
                self.assertEqual({name: data for name, data in now.items() if name.startswith("linux/version/")},
                                 release, "the executable and its signature stay as published")

    def test_only_the_version_and_key_the_executable_carries_are_published(self):
        other_key = TEST_KEY.with_name("other.key")
        cases = [
            # It would find itself older than what it installed, and update itself again at every start.
            ("another version than it reports", {"version": "0.3.0"}, "reports version 0.2.0"),
            ("a key its installs do not trust", {"version": "0.2.0", "key": other_key},
             "is not one that"),
            ("a test-key build, not asked for", {"version": "0.2.0", "allow_test_key": False}, "trusts the test key"),
        ]
        for row, (name, arguments, reason) in enumerate(cases):
            with self.subTest(name):
                out = self.own_copy(f"refused-{row}")
                done = publish(out, base_url="https://updates.example",
                               executable=stand_in_release(out.parent, "0.2.0"), **arguments)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(reason, done.stderr)
                self.assertFalse(out.exists(), "a refused release writes nothing")

    def test_a_base_url_with_a_query_or_fragment_is_refused(self):
        self.assertEqual(publish(self.out, "0.2.0", "https://updates.example",
                                 executable=stand_in_release(Path(self.scratch.name), "0.2.0")).returncode, 0)
        before = snapshot(self.out)
        # The folder's paths go behind the base URL: behind a query or fragment they name another file.
        for row, (name, base_url) in enumerate([("a query and an empty fragment", "https://u.example?x=1#"),
                                                ("an empty fragment", "https://u.example/#"),
                                                ("a query on a path", "https://u.example/updates?v=2")]):
            with self.subTest(name):
                out = self.own_copy(f"base-url-{row}", of=self.out)
                done = publish(out, "0.3.0", base_url, executable=stand_in_release(out.parent, "0.3.0"))
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn("no query or fragment", done.stderr)
                self.assertEqual(snapshot(out), before, "a refused release changes nothing")

    def test_a_publish_that_fails_part_way_leaves_the_folder_as_it_was(self):
        self.publish_two_releases()
        before = snapshot(self.out)
        tools = Path(self.scratch.name) / "tools"
        cases = [("zstd fails", lambda row: failing_tool(tools / str(row), "zstd"), "zstd could not"),
                 ("the manifest cannot be signed",
                  lambda row: failing_tool(tools / str(row), "minisign", "manifest dunekit"),
                  "could not sign the manifest")]
        for row, (name, make_tools, reason) in enumerate(cases):
            with self.subTest(name):
                out = self.own_copy(f"failed-{row}", of=self.out)
                done = publish(out, "0.3.0", "https://updates.example",
                               executable=stand_in_release(out.parent, "0.3.0"), tools=make_tools(row))
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(reason, done.stderr)
                self.assertEqual(snapshot(out), before, "nothing of the release is left behind")
                self.assertEqual(sorted(path.name for path in out.parent.iterdir()),
                                 ["dunekit-0.3.0", "notes.txt", "site"], "no scratch folder is left either")

    def test_the_patches_the_published_manifest_names_are_kept_whatever_else_the_folder_holds(self):
        self.publish_two_releases()
        # A release folder that no manifest names, as an interrupted upload leaves it.
        stray = self.out / "linux" / "version" / "0.3.0"
        stray.mkdir()
        shutil.copyfile(stand_in_release(Path(self.scratch.name), "0.3.0"), stray / "dunekit")
        done = publish(self.out, "0.4.0", "https://updates.example",
                       executable=stand_in_release(Path(self.scratch.name), "0.4.0"))
        self.assertEqual(done.returncode, 0, done.stderr)

        self.assertTrue((self.out / "linux/version/0.2.0/patch/from-0.1.1.zst").is_file(),
                        "the superseded manifest of 0.2.0 names it, and launchers may still hold that manifest")
        manifest = json.loads((self.out / "linux/latest.json").read_text(encoding="utf-8"))
        self.assertEqual([patch["base_version"] for patch in manifest["patches"]], ["0.2.0", "0.1.1"],
                         "no patch from a version that was never published")

    def test_one_site_holds_both_platforms_each_in_a_channel_of_its_own(self):
        base = "https://updates.example"
        windows = Path(self.scratch.name) / "dunekit.exe"
        linux = stand_in_release(Path(self.scratch.name), "0.2.0")
        # A Windows program as far as publishing reads one: its "dunekit-release" line names its channel.
        test_key_line = TEST_KEY.with_suffix(".pub").read_text().splitlines()[1]
        windows.write_bytes(b"MZ" + bytes(4096) + f"dunekit-release version=0.2.0 key={test_key_line} "
                            f"channel=windows-x86_64\n".encode())
        self.assertEqual(publish(self.out, "0.2.0", base, executable=windows).returncode, 0)
        windows_channel = {k: v for k, v in snapshot(self.out).items() if not k.startswith("linux/")}
        done = publish(self.out, "0.2.0", base, executable=linux, rollout=10)
        self.assertEqual(done.returncode, 0, done.stderr)

        # Windows at the site's own addresses, as its program asks them; Linux below "linux/".
        self.assertEqual((self.out / "version/0.2.0/dunekit.exe").read_bytes(), windows.read_bytes())
        self.assertEqual((self.out / "linux/version/0.2.0/dunekit").read_bytes(), linux.read_bytes())
        for folder, file, channel_name, rollout in (("", "dunekit.exe", "windows-x86_64", None),
                                                    ("linux/", "dunekit", "linux-x86_64", 10)):
            with self.subTest(channel_name):
                manifest = json.loads((self.out / f"{folder}latest.json").read_text(encoding="utf-8"))
                self.assertEqual(manifest["download_url"], f"{base}/{folder}version/0.2.0/{file}")
                self.assertEqual(manifest["compressed"]["url"], f"{base}/{folder}version/0.2.0/{file}.zst")
                self.assertEqual(manifest.get("rollout"), rollout, "each channel has its own rollout")
                for name in ("latest.json", "update/load/lastversion"):
                    publishing_time(self.out, folder + name, channel_name)  # signed for its own channel
        self.assertEqual({k: v for k, v in snapshot(self.out).items() if not k.startswith("linux/")}, windows_channel,
                         "publishing for Linux leaves the Windows channel as it was")

        # A platform named against the executable's own is refused before anything is written.
        before = snapshot(self.out)
        for row, (platform, executable, reason) in enumerate([("windows", linux, "is a program for linux-x86_64"),
                                                              ("linux", windows, "is a program for windows-x86_64")]):
            with self.subTest(platform=platform):
                out = self.own_copy(f"platform-{row}", of=self.out)
                notes = out.parent / "notes.txt"
                notes.write_text("Neu\n", encoding="utf-8")
                done = subprocess.run([str(PUBLISH), "--version", "0.2.0", "--executable", str(executable), "--notes",
                                       str(notes), "--base-url", base, "--key", str(TEST_KEY), "--out", str(out),
                                       "--allow-test-key", "--platform", platform], capture_output=True, text=True)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(reason, done.stderr)
                self.assertEqual(snapshot(out), before)

    def test_help_explains_the_folder(self):
        done = subprocess.run([str(PUBLISH), "--help"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0)
        for text in ("--version", "--key", "--platform", "latest.json", "FILE.minisig", "version:<version>",
                     "latest.json.minisig", "manifest dunekit <channel>", '"linux/"'):
            self.assertIn(text, done.stdout)


if __name__ == "__main__":
    unittest.main()
