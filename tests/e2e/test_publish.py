"""Publishing as a publisher meets it: scripts/publish signs a build and writes a folder that a plain static
web server serves as the update server, and the launcher installs from it; a version that is not newer than
the published one is refused."""

from __future__ import annotations

import contextlib
import fcntl
import functools
import json
import os
import pty
import re
import time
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
            notes: str | bytes = "Neue Bibliothek\n\nSchnellerer Start\n", date: str = "2026-12-14",
            rollout: int | None = None, key: Path = TEST_KEY, allow_test_key: bool = True,
            tools: Path | None = None, extra: tuple[str, ...] = (), pass_fds: tuple[int, ...] = (),
            wrap: tuple[str, ...] = (), stdin_closed: bool = False) -> subprocess.CompletedProcess:
    """`tools`: a folder whose programs come before the system's (stand-ins that fail); `extra`: more
    arguments; `pass_fds`: descriptors the publish inherits; `wrap`: a command to run it under;
    `stdin_closed`: no standard input at all (else an empty one)."""
    notes_file = out.parent / "notes.txt"
    notes_file.write_bytes(notes if isinstance(notes, bytes) else notes.encode("utf-8"))
    rollout_arguments = [] if rollout is None else ["--rollout", str(rollout)]
    return subprocess.run([*wrap, str(PUBLISH), "--version", version, "--executable", str(executable), "--notes",
                           str(notes_file), "--base-url", base_url, "--key", str(key), "--out", str(out),
                           "--date", date, *rollout_arguments, *(["--allow-test-key"] if allow_test_key else []),
                           *extra],
                          stdin=None if stdin_closed else subprocess.DEVNULL,
                          preexec_fn=(lambda: os.close(0)) if stdin_closed else None,
                          capture_output=True, text=True, pass_fds=pass_fds,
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


def stand_in_release(folder: Path, version: str, variant: int = 0, key_line: str | None = None,
                     base_url: str | None = None, channel: str = "linux-x86_64") -> Path:
    """A small release as publishing reads one, for the tests of the folder that start no launcher: the
    same bytes in every version but for a few places, so that patches between versions are small, and the
    "dunekit-release" line of a build reporting `version` that trusts `key_line` (default: the test key),
    asks `base_url` (default: no address, as older builds) and belongs to `channel`. `variant` makes other
    bytes of the same version. (Publishing the built launcher instead costs a minute of compression per test
    on the sanitizer build.)"""
    body = bytearray(random.Random(7).randbytes(256 << 10))
    changes = random.Random(f"{version} {variant}")
    for at in (len(body) // 7, len(body) // 2, len(body) - 9000):
        body[at:at + 3000] = changes.randbytes(3000)
    if key_line is None:
        key_line = TEST_KEY.with_suffix(".pub").read_text().splitlines()[1]
    start, name = (b"MZ", "dunekit.exe") if channel.startswith("windows") else (b"\x7fELF", "dunekit")
    release = folder / (f"{name}-{version}" + ("" if variant == 0 else f"-{variant}"))
    address = "" if base_url is None else f" base_url={base_url}"
    release.write_bytes(start + bytes(body)
                        + f"\ndunekit-release version={version} key={key_line} channel={channel}{address}\n".encode())
    return release


def make_key(folder: Path, name: str, password: str | None) -> tuple[Path, str]:
    """A minisign key pair of the test's own (with `password`, or none), readable by its owner alone:
    the secret key's path and the public key's line."""
    folder.mkdir(parents=True, exist_ok=True)
    secret, public = folder / f"{name}.key", folder / f"{name}.pub"
    made = subprocess.run(["minisign", "-G", "-W", "-p", str(public), "-s", str(secret)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    secret.chmod(0o600)
    if password is not None:
        with_password(secret, secret, password)
    return secret, public.read_text().splitlines()[1]


def with_password(key: Path, copy: Path, password: str) -> Path:
    """`copy`: the same key as `key`, protected by `password`."""
    if copy != key:
        shutil.copyfile(key, copy)
        copy.chmod(0o600)
    changed = subprocess.run(["minisign", "-C", "-s", str(copy)], input=f"{password}\n{password}\n",
                             capture_output=True, text=True)
    assert changed.returncode == 0, changed.stderr
    return copy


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

    def test_mirrors_are_named_in_the_signed_manifest_each_time_they_are_given(self):
        executable = stand_in_release(Path(self.scratch.name), "0.2.0")
        mirrors = ["https://m1.example/dunekit/", "http://m2.example"]
        done = publish(self.out, "0.2.0", "https://updates.example", executable=executable,
                       extra=tuple(arg for mirror in mirrors for arg in ("--mirror", mirror)))
        self.assertEqual(done.returncode, 0, done.stderr)
        published = snapshot(self.out)
        self.assertEqual(json.loads(published["linux/latest.json"])["mirrors"], mirrors)
        publishing_time(self.out)  # signed with the rest
        # A republish without them drops them; a mirror that cannot take a file's rest is refused first.
        done = publish(self.out, "0.2.0", "https://updates.example", executable=executable, rollout=50)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("mirrors", json.loads(snapshot(self.out)["linux/latest.json"]))
        before = snapshot(self.out)
        for mirror in ("https://m1.example/?copy=1", "ftp://m1.example/", "m1.example"):
            with self.subTest(mirror=mirror):
                done = publish(self.out, "0.2.0", "https://updates.example", executable=executable,
                               extra=("--mirror", mirror))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("mirror", done.stderr)
                self.assertEqual(snapshot(self.out), before)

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
                     "latest.json.minisig", "manifest dunekit <channel>", '"linux/"', "--password-file FILE",
                     "--password-fd N", "scripts/publish rollout", "scripts/publish status"):
            self.assertIn(text, done.stdout)


PASSWORD = "geheim 123"
SITE_URL = "https://updates.example"


def password_pipe(text: str) -> int:
    """The reading end of a pipe that holds `text`, its writing end closed, as CI hands a secret over."""
    reading, writing = os.pipe()
    os.write(writing, text.encode())
    os.close(writing)
    return reading


def unread(reading: int) -> bytes:
    os.set_blocking(reading, False)
    with contextlib.suppress(BlockingIOError):
        return os.read(reading, 4096)
    return b""


def resign_manifests(out: Path, key: Path, password: str, published: int) -> None:
    """Signs the channel's manifests anew as if published at `published`, as a clock far ahead does."""
    for manifest in (out / "latest.json", out / "update/load/lastversion"):
        done = subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(manifest), "-t",
                               f"manifest dunekit linux-x86_64 {published}"], input=f"{password}\n",
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr


@contextlib.contextmanager
def publish_running(site: Path):
    """Holds the site's publishing lock, as a publish into it does while it runs."""
    handle = os.open(site, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(handle, fcntl.LOCK_EX)
        yield
    finally:
        os.close(handle)


class PublishWithOwnKey(unittest.TestCase):
    """A release key with a password, as the README tells a publisher to make one, and a build that trusts
    it and asks SITE_URL for its updates."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = Path(self.scratch.name)
        # The same key twice: with its password as a publisher keeps it, and without for a quick first
        # publish (each signature with a password costs a few seconds of key derivation).
        self.plain_key, self.key_line = make_key(self.folder / "keys", "release", None)
        self.key = with_password(self.plain_key, self.folder / "keys" / "protected.key", PASSWORD)
        self.password_file = self.folder / "keys" / "password"
        self.password_file.write_text(PASSWORD + "\n")
        self.password_file.chmod(0o600)
        self.out = self.folder / "site"

    def tearDown(self):
        self.scratch.cleanup()

    def release(self, folder: Path, version: str, base_url: str | None = SITE_URL, variant: int = 0) -> Path:
        folder.mkdir(parents=True, exist_ok=True)
        return stand_in_release(folder, version, variant=variant, key_line=self.key_line, base_url=base_url)

    def publish(self, out: Path, version: str, executable: Path, base_url: str = SITE_URL, **options):
        options.setdefault("extra", ("--password-file", str(self.password_file)))
        return publish(out, version, base_url, executable=executable, key=self.key, allow_test_key=False, **options)

    def test_every_refusal_comes_before_the_password_is_read_or_anything_is_written(self):
        # 0.2.0 from a build that names no address (an older one): checked against nothing, and said so.
        first = publish(self.out, "0.2.0", SITE_URL, executable=self.release(self.folder, "0.2.0", base_url=None),
                        notes="Neu\n", key=self.plain_key, allow_test_key=False)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertIn("is checked against nothing", first.stderr)
        before = snapshot(self.out)
        far_ahead = int(time.time()) + 3 * 24 * 3600
        huge_notes = ("Notiz " * 200_000 + "\n") * 10  # 12 MB of notes: a manifest no launcher reads
        cases = [
            # name, version, executable (made in the row's folder), changes to the publish, reason
            ("an older version", "0.1.9", lambda f: self.release(f, "0.1.9"), {},
             "0.1.9 is not newer than the published 0.2.0"),
            ("another platform than the executable's", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"extra_arguments": ["--platform", "windows"]}, "is a program for linux-x86_64"),
            ("a rollout of 150", "0.3.0", lambda f: self.release(f, "0.3.0"), {"rollout": 150},
             "rollout 150: a percentage 0..100"),
            ("a base URL with a query", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"base_url": SITE_URL + "/?v=2"}, "no query or fragment"),
            ("a base URL the build does not ask", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"base_url": "https://other.example"}, f"asks for its updates at {SITE_URL}, not at"),
            ("the published version at another base URL", "0.2.0",
             lambda f: self.release(f, "0.2.0", base_url=None), {"base_url": "https://other.example"},
             f"0.2.0 is published at {SITE_URL}/, not at https://other.example"),
            ("notes beyond what a launcher reads", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"notes": huge_notes}, "more than the 10,485,760 bytes launchers read"),
            ("notes that are not UTF-8", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"notes": "Größer\n".encode("latin-1")}, "the notes file is not UTF-8"),
            ("a version the executable does not report", "0.3.0", lambda f: self.release(f, "0.2.5"), {},
             "reports version 0.2.5, not 0.3.0"),
            ("a build that trusts the test key", "0.3.0", lambda f: stand_in_release(f, "0.3.0"), {},
             "trusts the test key"),
            ("a key file others can read", "0.3.0", lambda f: self.release(f, "0.3.0"), {"key_mode": 0o644},
             "can be read or written by others (mode 0644)"),
            ("a publishing time in the folder days ahead", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"published": far_ahead}, "more than a day ahead of this machine's clock"),
            ("another publish running into the folder", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"locked": True}, "another publish is writing into"),
            ("no password at hand and no terminal", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"no_password": True}, "pass it with --password-file FILE or --password-fd N"),
            ("a password file others can read", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"password_file_mode": 0o644}, "the password file"),
            ("a password descriptor that is not open", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"password_arguments": ["--password-fd", "97"]}, "--password-fd 97: no such open file descriptor"),
            ("no password at hand and standard input closed", "0.3.0", lambda f: self.release(f, "0.3.0"),
             {"no_password": True, "stdin_closed": True}, "pass it with --password-file FILE or --password-fd N"),
        ]
        for row, (name, version, executable, changes, reason) in enumerate(cases):
            with self.subTest(name):
                out = self.own_copy(f"refused-{row}", before)
                key = self.key
                if "key_mode" in changes:
                    key = out.parent / "release.key"
                    shutil.copyfile(self.key, key)
                    key.chmod(changes["key_mode"])
                if "published" in changes:
                    resign_manifests(out / "linux", self.key, PASSWORD, changes["published"])
                changed = snapshot(out)
                reading = password_pipe(PASSWORD + "\n")
                given = ["--password-fd", str(reading)]
                if "password_file_mode" in changes:
                    given = ["--password-file", str(out.parent / "password")]
                    shutil.copyfile(self.password_file, given[1])
                    Path(given[1]).chmod(changes["password_file_mode"])
                given = changes.get("password_arguments", given)
                try:
                    with publish_running(out) if changes.get("locked") else contextlib.nullcontext():
                        done = publish(out, version, changes.get("base_url", SITE_URL),
                                       executable=executable(out.parent), key=key, allow_test_key=False,
                                       rollout=changes.get("rollout"), notes=changes.get("notes", "Neu\n"),
                                       extra=() if changes.get("no_password") else
                                       (*given, *changes.get("extra_arguments", [])),
                                       pass_fds=(reading,), stdin_closed=changes.get("stdin_closed", False))
                    self.assertEqual(done.returncode, 1, done.stdout)
                    self.assertTrue(done.stderr.startswith("publish: "), done.stderr)
                    self.assertIn(reason, done.stderr)
                    self.assertEqual(unread(reading), (PASSWORD + "\n").encode(), "the password was not read")
                finally:
                    os.close(reading)
                self.assertEqual(snapshot(out), changed, "a refused release changes nothing")
                self.assertEqual(sorted(path.name for path in out.parent.iterdir() if path.name.startswith(".")),
                                 [], "and leaves no scratch folder beside the site")

    def own_copy(self, row: str, files: dict[str, bytes]) -> Path:
        out = self.folder / row / "site"
        for name, data in files.items():
            (out / name).parent.mkdir(parents=True, exist_ok=True)
            (out / name).write_bytes(data)
        return out

    def test_the_password_is_read_once_per_command_from_a_descriptor_a_file_or_one_prompt(self):
        # Everything that comes after the first line stays unread: a second read would take it as the password.
        with self.subTest(given="--password-fd"):
            reading = password_pipe(f"{PASSWORD}\nnot the password\n")
            try:
                done = self.publish(self.out, "0.2.0", self.release(self.folder / "fd", "0.2.0"),
                                    extra=("--password-fd", str(reading)), pass_fds=(reading,))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(unread(reading), b"not the password\n")
            finally:
                os.close(reading)
        with self.subTest(given="--password-file", command="rollout"):
            done = subprocess.run([str(PUBLISH), "rollout", "--out", str(self.out), "--platform", "linux",
                                   "--rollout", "20", "--key", str(self.key), "--password-file",
                                   str(self.password_file)], stdin=subprocess.DEVNULL, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(json.loads((self.out / "linux/latest.json").read_text())["rollout"], 20)
        with self.subTest(given="a terminal"):
            # One prompt for the key's check, the executable's signature and the manifest's.
            executable = self.release(self.folder / "tty", "0.4.0")
            notes = self.folder / "tty" / "notes.txt"
            notes.write_text("Neu\n")
            pid, terminal = pty.fork()
            if pid == 0:
                os.execv(str(PUBLISH), [str(PUBLISH), "--version", "0.4.0", "--executable", str(executable),
                                        "--notes", str(notes), "--base-url", SITE_URL, "--key", str(self.key),
                                        "--out", str(self.out)])
            said = b""
            with contextlib.suppress(OSError):
                while b"password of the key" not in said:
                    chunk = os.read(terminal, 4096)
                    if not chunk:
                        break
                    said += chunk
                os.write(terminal, f"{PASSWORD}\n".encode())
                while chunk := os.read(terminal, 4096):
                    said += chunk
            _, status = os.waitpid(pid, 0)
            os.close(terminal)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0, said.decode(errors="replace"))
            self.assertEqual(said.count(b"password of the key"), 1, said.decode(errors="replace"))
            self.assertEqual(json.loads((self.out / "linux/latest.json").read_text())["version"], "0.4.0")

    def test_a_wrong_password_is_refused_before_anything_is_written(self):
        self.assertEqual(publish(self.out, "0.2.0", SITE_URL, executable=self.release(self.folder, "0.2.0"),
                                 key=self.plain_key, allow_test_key=False).returncode, 0)
        before = snapshot(self.out)
        reading = password_pipe("falsch\n")
        try:
            done = self.publish(self.out, "0.3.0", self.release(self.folder / "next", "0.3.0"),
                                extra=("--password-fd", str(reading)), pass_fds=(reading,))
        finally:
            os.close(reading)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn(f"the password does not open the key {self.key}", done.stderr)
        self.assertEqual(snapshot(self.out), before)

    def test_a_key_without_a_password_needs_none_and_the_last_line_names_the_rollout(self):
        key, key_line = make_key(self.folder / "keys", "plain", None)
        executable = stand_in_release(self.folder, "0.2.0", key_line=key_line, base_url=SITE_URL)
        done = publish(self.out, "0.2.0", SITE_URL, executable=executable, key=key, allow_test_key=False,
                       rollout=10)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertTrue(any(re.fullmatch(r"compressing dunekit \(262,[0-9]{3} bytes, zstd -19\) \.\.\. [0-9.]+ s",
                                         line) for line in lines), done.stdout)
        self.assertEqual(lines[-1], f"upload the content of {self.out}/ to {SITE_URL}/: 0.2.0 is offered to 10 % "
                         "of the installs of linux-x86_64 (rollout 10)")


def verified_manifest(out: Path, manifest: str) -> bytes | None:
    """The manifest's bytes when its signature beside it verifies with the test key, else None."""
    done = subprocess.run(["minisign", "-V", "-H", "-q", "-p", str(TEST_KEY.with_suffix(".pub")), "-m",
                           str(out / manifest)], capture_output=True)
    return (out / manifest).read_bytes() if done.returncode == 0 else None


def dot_entries(site: Path) -> list[str]:
    """What lies in the site beyond its layout: every scratch, staged or temporary file or folder that
    publishing makes has a name beginning with a dot."""
    return [str(path.relative_to(site)) for path in site.rglob(".*")]


class StoppedPublish(unittest.TestCase):
    """A publish ended at any point, as a kill, a power cut or a full disk ends one, and what launchers and
    the next publish then find."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = Path(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def published_site(self, versions: tuple[str, ...]) -> Path:
        out = self.folder / "base" / "site"
        out.parent.mkdir()
        for version in versions:
            done = publish(out, version, SITE_URL, executable=stand_in_release(self.folder, version))
            self.assertEqual(done.returncode, 0, done.stderr)
        return out

    def test_a_publish_killed_at_any_of_its_moves_leaves_a_site_launchers_accept_and_the_next_run_finishes(self):
        base = self.published_site(("0.1.1", "0.2.0", "0.3.0"))
        # A folder of 0.4.0 that no manifest names (an interrupted upload): it is moved out of the way too.
        (base / "linux/version/0.4.0").mkdir()
        (base / "linux/version/0.4.0/dunekit").write_bytes(b"stray")
        release = stand_in_release(self.folder, "0.4.0")
        old = {name: (base / "linux" / name).read_bytes() for name in ("latest.json", "update/load/lastversion")}

        # Every move publishing makes is one renameat2 call: stopped by SIGKILL at the call itself, before
        # it takes effect, at each in turn, and once more after the last (the clean-up).
        traced = self.folder / "trace" / "site"
        shutil.copytree(base, traced)
        log = self.folder / "trace" / "moves.txt"
        done = publish(traced, "0.4.0", SITE_URL, executable=release,
                       wrap=("strace", "-qq", "-e", "trace=renameat2", "-e", "signal=none", "-o", str(log)))
        self.assertEqual(done.returncode, 0, done.stderr)
        moves = [line for line in log.read_text().splitlines() if line.startswith("renameat2(")]
        self.assertGreaterEqual(len(moves), 6, "the stray folder, the release, the journal, the launchers' "
                                "address, latest.json and its signature, the superseded patches")
        new = {name: (traced / "linux" / name).read_bytes() for name in ("latest.json", "update/load/lastversion")}

        for stop in range(1, len(moves) + 1):
            with self.subTest(stopped_at=moves[stop - 1]):
                out = self.folder / f"stopped-{stop}" / "site"
                shutil.copytree(base, out)
                done = publish(out, "0.4.0", SITE_URL, executable=release,
                               wrap=("strace", "-qq", "-o", os.devnull, "-e", "trace=renameat2", "-e", "signal=none", "-e",
                                     f"inject=renameat2:signal=KILL:when={stop}"))
                self.assertNotEqual(done.returncode, 0, "the publish was stopped")
                self.assertEqual(dot_entries(out), [], "no scratch or staged file inside the served site")
                beside = [path.name for path in out.parent.iterdir() if path.name.startswith(".site.publish-")]
                self.assertTrue(beside, "the stopped publish's scratch folder lies beside the site")

                # What every launcher asks: the old manifest or the new, always with its own signature.
                served = verified_manifest(out, "linux/update/load/lastversion")
                self.assertIn(served, (old["update/load/lastversion"], new["update/load/lastversion"]),
                              "the launchers' address serves a manifest with its signature")
                version = json.loads(served)["version"]
                self.assertIsNotNone(verified_manifest(out, f"linux/version/{version}/dunekit"),
                                     "the release it names is in place with its signature")
                # The folder's record: consistent, or (between its two moves) its journal is beside the site.
                record = verified_manifest(out, "linux/latest.json")
                if record is None:
                    journals = list(out.parent.glob(".site.publish-*/journal/manifest.json"))
                    self.assertEqual([path.read_bytes() for path in journals], [new["latest.json"]])

                # A rollout change next keeps what the launchers' address names, or what the journal beside the
                # site is about to put there: never the release before it.
                journaled = list(out.parent.glob(".site.publish-*/journal/manifest.json"))
                expected = json.loads(journaled[0].read_bytes() if journaled else served)
                changed = self.folder / f"stopped-{stop}" / "changed" / "site"
                shutil.copytree(out, changed)
                for left in out.parent.glob(".site.publish-*"):
                    shutil.copytree(left, changed.parent / left.name)
                narrowed = subprocess.run([str(PUBLISH), "rollout", "--out", str(changed), "--platform", "linux",
                                           "--rollout", "30", "--key", str(TEST_KEY)], capture_output=True, text=True)
                self.assertEqual(narrowed.returncode, 0, narrowed.stderr)
                self.assertEqual(json.loads(verified_manifest(changed, "linux/update/load/lastversion")),
                                 {**expected, "rollout": 30})

                # The next publish trips on nothing and finishes the job.
                again = publish(out, "0.4.0", SITE_URL, executable=release)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual([path.name for path in out.parent.iterdir() if path.name.startswith(".")], [],
                                 "the stopped publish's scratch folder is gone")
                latest = verified_manifest(out, "linux/latest.json")
                self.assertEqual(latest, verified_manifest(out, "linux/update/load/lastversion"))
                manifest = json.loads(latest)
                self.assertEqual(manifest["version"], "0.4.0")
                self.assertEqual([patch["base_version"] for patch in manifest["patches"]], ["0.3.0", "0.2.0", "0.1.1"])
                self.assertEqual((out / "linux/version/0.4.0/dunekit").read_bytes(), release.read_bytes())
                status = subprocess.run([str(PUBLISH), "status", str(out)], capture_output=True, text=True)
                self.assertEqual(status.returncode, 0, status.stdout)

    def test_a_rollout_change_killed_at_any_of_its_moves_serves_the_old_manifest_or_the_new(self):
        base = self.published_site(("0.2.0",))
        old = (base / "linux/update/load/lastversion").read_bytes()
        change = ("rollout", "--out", "{out}", "--platform", "linux", "--rollout", "0", "--key", str(TEST_KEY))
        for stop in range(1, 5):  # the journal, the launchers' address, latest.json's signature, latest.json
            with self.subTest(stopped_at=stop):
                out = self.folder / f"rollout-{stop}" / "site"
                shutil.copytree(base, out)
                done = subprocess.run(["strace", "-qq", "-o", os.devnull, "-e", "trace=renameat2", "-e", "signal=none",
                                       "-e", f"inject=renameat2:signal=KILL:when={stop}", str(PUBLISH),
                                       *(part.format(out=out) for part in change)], capture_output=True, text=True)
                self.assertNotEqual(done.returncode, 0, "the rollout change was stopped")
                served = verified_manifest(out, "linux/update/load/lastversion")
                self.assertIsNotNone(served, "the launchers' address serves a manifest with its signature")
                self.assertIn(json.loads(served), (json.loads(old), {**json.loads(old), "rollout": 0}))
                self.assertEqual(dot_entries(out), [])
                again = subprocess.run([str(PUBLISH), *(part.format(out=out) for part in change)],
                                       capture_output=True, text=True)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(verified_manifest(out, "linux/latest.json"),
                                 verified_manifest(out, "linux/update/load/lastversion"))
                self.assertEqual(json.loads(verified_manifest(out, "linux/latest.json"))["rollout"], 0)

    def test_a_server_sending_the_old_manifest_while_a_publish_replaces_it_sends_it_whole(self):
        # A server that opened the served files before the publish keeps sending those: each is replaced by
        # a rename, never written over where it lies.
        out = self.published_site(("0.2.0",))
        names = ("latest.json", "latest.json.minisig", "update/load/lastversion", "update/load/lastversion.minisig")
        with contextlib.ExitStack() as opened:
            sending = {name: opened.enter_context(open(out / "linux" / name, "rb")) for name in names}
            before = {name: (out / "linux" / name).read_bytes() for name in names}
            done = publish(out, "0.3.0", SITE_URL, executable=stand_in_release(self.folder, "0.3.0"))
            self.assertEqual(done.returncode, 0, done.stderr)
            for name in names:
                self.assertEqual(sending[name].read(), before[name], f"{name} as the server had opened it")
        self.assertEqual(json.loads(verified_manifest(out, "linux/update/load/lastversion"))["version"], "0.3.0")


if __name__ == "__main__":
    unittest.main()
