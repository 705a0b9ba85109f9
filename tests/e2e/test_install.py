"""The per-user install as a user meets it: scripts/install puts the launcher, its menu entry and its icons
under the XDG data directory; the entry is valid and starts the installed launcher; --uninstall takes back
exactly what the install wrote."""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import sys
import time
import unittest
from pathlib import Path

import accessible
from harness import BIN, ROOT, Launcher, WindowManager, ensure_display, x
from release_server import ReleaseServer, sign

sys.path.append(str(ROOT / "tests"))  # last, so that tests/http shadows no module
import update_site  # noqa: E402 (tests/, shared with the Windows tests)

INSTALL = ROOT / "scripts" / "install"
APP_ID = "de.velmora.dunekit"


def desktop_exec_arguments(value: str) -> list[str]:
    """An Exec value read as the desktop entry format says: string escapes first, then each argument plain
    or in double quotes, where a backslash escapes " ` $ and itself."""
    text = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), value)
    arguments = []
    for quoted, plain in re.findall(r'"((?:[^"\\]|\\.)*)"|(\S+)', text):
        argument = re.sub(r'\\([\\"`$])', r"\1", quoted) if quoted else plain
        # Then the field codes: %% is a literal %, and a single % before anything else is no path of ours.
        if re.search(r"%(?!%)", argument.replace("%%", "")):
            raise ValueError(f"a field code in {argument!r}")
        arguments.append(argument.replace("%%", "%"))
    return arguments


def files_under(folder: Path) -> dict[str, bytes]:
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


class PerUserInstall(unittest.TestCase):
    def run_install(self, data_home: Path, *arguments: str) -> subprocess.CompletedProcess:
        env = dict(os.environ, XDG_DATA_HOME=str(data_home), XDG_CACHE_HOME=str(data_home.parent / "cache"))
        return subprocess.run([str(INSTALL), *arguments], env=env, capture_output=True, text=True)

    def test_install_shows_in_the_menu_starts_and_uninstalls_exactly(self):
        with tempfile.TemporaryDirectory() as scratch:
            data_home = Path(scratch) / "daten von Jürgen $HOME zu 100%"
            cache_home = Path(scratch) / "cache"
            (data_home / "applications").mkdir(parents=True)
            (data_home / "applications" / "other.desktop").write_text("[Desktop Entry]\n")  # not ours
            before = files_under(data_home)

            # The development build trusts the test key, whose secret is public: refused unless asked for.
            refused = self.run_install(data_home, "--binary", str(BIN))
            self.assertEqual(refused.returncode, 1, refused.stdout)
            self.assertIn("trusts the test key", refused.stderr)
            self.assertEqual(files_under(data_home), before, "a refused install writes nothing")

            done = self.run_install(data_home, "--allow-test-key", "--binary", str(BIN))
            self.assertEqual(done.returncode, 0, done.stderr)
            installed = data_home / "dunekit" / "dunekit"
            self.assertEqual(installed.read_bytes(), BIN.read_bytes())
            self.assertTrue(os.access(installed, os.X_OK))
            for size in ("32x32", "128x128", "256x256"):
                self.assertTrue((data_home / f"icons/hicolor/{size}/apps/{APP_ID}.png").is_file(), size)
            entry = data_home / "applications" / f"{APP_ID}.desktop"
            validated = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
            self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)

            # The entry's command line starts the installed launcher, whose window appears.
            exec_line = next(line for line in entry.read_text().splitlines() if line.startswith("Exec="))
            command = desktop_exec_arguments(exec_line[len("Exec="):])
            self.assertEqual(command, [str(installed)])
            # Started in its own folder, so that a "resources" folder where the user is cannot steer it.
            path_line = next(line for line in entry.read_text().splitlines() if line.startswith("Path="))
            self.assertEqual(path_line, f"Path={data_home / 'dunekit'}")
            ensure_display()
            web_data, web_cache = data_home / APP_ID, cache_home / APP_ID
            launcher = subprocess.Popen(command, cwd=path_line[len("Path="):], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, XDG_DATA_HOME=str(data_home),
                                                 XDG_CACHE_HOME=str(cache_home)))
            try:
                found = ""
                deadline = time.monotonic() + 45  # a limit for waiting on a busy machine, not a timing
                while not found and time.monotonic() < deadline:
                    found = x("xdotool", "search", "--onlyvisible", "--pid", str(launcher.pid), "--name", "^DuneKIT",
                              check=False)
                    time.sleep(0.1)
                self.assertTrue(found, "the installed launcher shows no window")
                # The web view makes its folders a moment after the window shows (later on a busy machine).
                wait_until(lambda: web_data.is_dir() and web_cache.is_dir(), "the web view stored nothing")
            finally:
                launcher.terminate()
                launcher.wait(45)

            # The launcher's own files (its update log) stay; everything the install wrote goes, with what the
            # web view stored for the launcher (its data: the HSTS store, the page's storage; its cache).
            log = data_home / "dunekit" / "dunekit-update.log"
            self.assertTrue(log.exists())
            (web_data / "localstorage").mkdir(exist_ok=True)
            (web_data / "localstorage" / "page.sqlite3").write_bytes(b"stored")
            done = self.run_install(data_home, "--uninstall")
            self.assertEqual(done.returncode, 0, done.stderr)
            after = files_under(data_home)
            self.assertEqual(after, {**before, "dunekit/dunekit-update.log": log.read_bytes()})
            self.assertFalse((data_home / "icons").exists())
            self.assertFalse(web_data.exists())
            self.assertFalse(web_cache.exists())

            log.unlink()
            self.assertEqual(self.run_install(data_home, "--uninstall").returncode, 1, "nothing left to uninstall")


PACKAGE = ROOT / "scripts" / "package-linux"


class ReleaseArchive(unittest.TestCase):
    """The archive a user downloads: unpacked on a clean home, its install.sh installs without a source tree,
    and the copy it leaves in the install folder takes everything back once the archive is gone."""

    def package(self, out: Path, *arguments: str) -> subprocess.CompletedProcess:
        return subprocess.run([str(PACKAGE), "--executable", str(BIN), "--out", str(out), *arguments],
                              capture_output=True, text=True)

    def test_unpacked_on_a_clean_home_it_installs_and_uninstalls_without_the_source_tree(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            refused = self.package(scratch / "dist")
            self.assertEqual(refused.returncode, 1, refused.stdout)
            self.assertIn("trusts the test key", refused.stderr)
            self.assertFalse((scratch / "dist").exists(), "a refused package writes nothing")

            made = self.package(scratch / "dist", "--allow-test-key")
            self.assertEqual(made.returncode, 0, made.stderr)
            archive = scratch / "dist" / "dunekit-0.1.1-linux-x86_64.tar.gz"
            self.assertEqual(made.stdout.split(), [str(archive)])
            first = archive.read_bytes()
            self.assertEqual(self.package(scratch / "dist", "--allow-test-key").returncode, 0)
            self.assertEqual(archive.read_bytes(), first, "the same files give the same archive")

            # Unpacked far from any source tree, by a user whose home holds nothing yet.
            home, downloads = scratch / "home", scratch / "Downloads"
            home.mkdir()
            downloads.mkdir()
            subprocess.run(["tar", "-xzf", str(archive), "-C", str(downloads)], check=True)
            unpacked = downloads / "dunekit-0.1.1"
            env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")} | {"HOME": str(home)}

            def run(script: Path, *arguments: str) -> subprocess.CompletedProcess:
                return subprocess.run([str(script), *arguments], cwd=home, env=env, capture_output=True, text=True)

            refused = run(unpacked / "install.sh")
            self.assertEqual(refused.returncode, 1, refused.stdout)
            self.assertIn("trusts the test key", refused.stderr)
            self.assertEqual(list(home.iterdir()), [], "a refused install writes nothing")

            done = run(unpacked / "install.sh", "--allow-test-key")
            self.assertEqual(done.returncode, 0, done.stderr)
            data_home = home / ".local" / "share"
            installed = data_home / "dunekit" / "dunekit"
            self.assertEqual(installed.read_bytes(), BIN.read_bytes())
            listed = (data_home / "dunekit" / "installed-files.txt").read_text().splitlines()
            self.assertEqual(sorted(listed + [str(data_home / "dunekit" / "installed-files.txt")]),
                             sorted(str(p) for p in home.rglob("*") if p.is_file()), "it lists what it wrote")
            entry = data_home / "applications" / f"{APP_ID}.desktop"
            validated = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
            self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
            exec_line = next(line for line in entry.read_text().splitlines() if line.startswith("Exec="))
            self.assertEqual(desktop_exec_arguments(exec_line[len("Exec="):]), [str(installed)])
            for size in ("32x32", "128x128", "256x256"):
                self.assertTrue((data_home / f"icons/hicolor/{size}/apps/{APP_ID}.png").is_file(), size)

            # The archive is gone; the install's own copy of install.sh removes it, records and all.
            shutil.rmtree(downloads)
            (data_home / "dunekit" / "rollout_bucket.txt").write_text("42\n")
            done = run(data_home / "dunekit" / "install.sh", "--uninstall")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual([str(p.relative_to(home)) for p in home.rglob("*")], [".local", ".local/share"])

    def test_what_is_not_a_linux_launcher_is_not_packed(self):
        with tempfile.TemporaryDirectory() as scratch:
            other = Path(scratch) / "dunekit"
            other.write_bytes(b"\x7fELF not a launcher\n")
            done = subprocess.run([str(PACKAGE), "--executable", str(other), "--out", str(Path(scratch) / "dist")],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn("is not a DuneKIT launcher for linux-x86_64", done.stderr)
            self.assertFalse((Path(scratch) / "dist").exists())


def unpacked_archive(folder: Path, executable: Path = BIN) -> Path:
    """The release archive's files as a user unpacks them, laid out in `folder`."""
    subprocess.run([str(PACKAGE), "--executable", str(executable), "--unpacked", str(folder), "--allow-test-key"],
                   check=True, capture_output=True)
    return folder / "install.sh"


def with_needed_library_renamed(folder: Path, soname: str, missing: str) -> Path:
    """The launcher asking the dynamic loader for `missing` instead of `soname` (a name of the same length in
    its string table), as it would on a system without that library."""
    assert len(soname) == len(missing)
    program = BIN.read_bytes()
    assert soname.encode() + b"\0" in program, soname
    changed = folder / "dunekit"
    changed.write_bytes(program.replace(soname.encode() + b"\0", missing.encode() + b"\0"))
    changed.chmod(0o755)
    return changed


class InstallChecks(unittest.TestCase):
    """What install.sh checks and tidies before it installs, from the archive's files on a clean home."""

    def run_script(self, script: Path, home: Path, *arguments: str, cwd: Path | None = None,
                   **variables: str) -> subprocess.CompletedProcess:
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")} | {"HOME": str(home)} | variables
        return subprocess.run([str(script), *arguments], cwd=cwd or home, env=env, capture_output=True, text=True)

    def test_a_library_the_system_lacks_is_named_with_its_packages_and_nothing_is_written(self):
        cases = [
            ("the web view", "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1.so.7",
             ["apt install libwebkit2gtk-4.1-0", "dnf install webkit2gtk4.1", "pacman -S webkit2gtk-4.1"]),
            ("X11", "libX11.so.6", "libX11.so.9", ["apt install libx11-6", "dnf install libX11", "pacman -S libx11"]),
            ("one no family here is known to package", "libgcc_s.so.1", "libgcc_q.so.1",
             ["look for the package that has libgcc_q.so.1"]),
        ]
        for name, soname, missing, advice in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                scratch = Path(scratch)
                home, built = scratch / "home", scratch / "built"
                home.mkdir()
                built.mkdir()
                script = unpacked_archive(scratch / "dunekit-0.1.1", with_needed_library_renamed(built, soname, missing))
                done = self.run_script(script, home, "--allow-test-key")
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(f"DuneKIT needs libraries this system lacks: {missing}", done.stderr)
                for line in advice:
                    self.assertIn(line, done.stderr)
                self.assertIn("nothing was installed", done.stderr)
                self.assertEqual(list(home.iterdir()), [], "a refused install writes nothing")

    def test_a_relative_data_home_is_ignored_for_install_and_uninstall(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            home, elsewhere = scratch / "home", scratch / "elsewhere"
            (home / "Downloads").mkdir(parents=True)
            elsewhere.mkdir()
            script = unpacked_archive(home / "Downloads" / "dunekit-0.1.1")
            done = self.run_script(script, home, "--allow-test-key", cwd=home / "Downloads", XDG_DATA_HOME="daten")
            self.assertEqual(done.returncode, 0, done.stderr)
            installed = home / ".local" / "share" / "dunekit" / "dunekit"
            self.assertTrue(installed.is_file(), done.stdout)
            self.assertFalse((home / "Downloads" / "daten").exists())
            entry = (home / ".local/share/applications" / f"{APP_ID}.desktop").read_text()
            exec_line = next(line for line in entry.splitlines() if line.startswith("Exec="))
            self.assertEqual(desktop_exec_arguments(exec_line[len("Exec="):]), [str(installed)])

            done = self.run_script(installed.parent / "install.sh", home, "--uninstall", cwd=elsewhere,
                                   XDG_DATA_HOME="daten")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertFalse(installed.exists())
            self.assertEqual(list(elsewhere.iterdir()), [])

    def test_an_install_over_a_folder_left_mid_trial_keeps_the_new_version(self):
        """A waiter was killed during the trial of 0.1.5; 0.2.0 is installed over the folder."""
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            home = scratch / "home"
            folder = home / ".local" / "share" / "dunekit"
            folder.mkdir(parents=True)
            shutil.copy2(BIN, folder / "dunekit.exe.old")  # the version before the trial
            (folder / "dunekit_trial.txt").write_text("trial 0.1.5\n")
            script = unpacked_archive(scratch / "dunekit-0.2.0", NEXT_BIN)
            done = self.run_script(script, home, "--allow-test-key")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(p.name for p in folder.iterdir()), ["dunekit", "install.sh", "installed-files.txt"])
            self.assertEqual(folder.stat().st_mode & 0o777, 0o700, "the install folder is the user's alone")

            launcher = Launcher(binary=NEXT_BIN)
            launcher.dir = launcher.working_dir = folder
            launcher.exe = folder / "dunekit"
            try:
                (folder / "dunekit.exe.old").write_bytes(BIN.read_bytes())  # left once more, as before
                (folder / "dunekit_trial.txt").write_text("trial 0.1.5\n")
                launcher.start()
                launcher.wait_trace(r'answer get_boot_state \{"ok":\{"mode":"\w+","version":"0\.2\.0".*')
                self.assertEqual(launcher.exe.read_bytes(), NEXT_BIN.read_bytes())
                self.assertFalse((folder / "dunekit.exe.old").exists())
                self.assertFalse((folder / "dunekit_trial.txt").exists())
                log = (folder / "dunekit-update.log").read_text()
                self.assertNotIn("trial cut short", log)
            finally:
                launcher.stop()


NEXT_BIN = BIN.with_name("dunekit_next")  # the same program as release 0.2.0
BUILT_IN_SERVER_PORT = 8765  # the update server a test build asks without "updater.json"
DECISION = re.compile(r"\[\d+\] ((?:held back by rollout|UPDATE available) remote=0\.2\.0.*)")


class Installed(Launcher):
    """The launcher as scripts/install puts it under a scratch data directory: no "updater.json", started in
    its own folder as its menu entry starts it."""

    def __init__(self, data_home: Path):
        super().__init__()
        done = subprocess.run([str(INSTALL), "--allow-test-key", "--binary", str(BIN)], capture_output=True,
                              text=True, env=dict(os.environ, XDG_DATA_HOME=str(data_home)))
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        self.dir = self.working_dir = data_home / "dunekit"
        self.exe = self.dir / "dunekit"
        self.data_home = data_home

    def uninstall(self) -> subprocess.CompletedProcess:
        return subprocess.run([str(INSTALL), "--uninstall"], capture_output=True, text=True,
                              env=dict(os.environ, XDG_DATA_HOME=str(self.data_home)))

    def is_ours(self, program: str) -> bool:
        """Whether `program` is this install's launcher (the old one is renamed aside by an update)."""
        return program in (str(self.exe), str(self.dir / "dunekit.exe.old"))

    def log_lines(self) -> list[str]:
        log = self.dir / "dunekit-update.log"
        return log.read_text().splitlines() if log.exists() else []


def wait_until(condition, what, timeout: float = 45) -> None:
    """`what`: the failure's message, or a function that makes it when the time is up (to show the state
    then, not at the start of the wait)."""
    deadline = time.monotonic() + timeout  # a limit for waiting on a busy machine, not a timing
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what() if callable(what) else what)
        time.sleep(0.05)


class InstalledUpdates(unittest.TestCase):
    """The updater's safety nets in the layout scripts/install makes, where the assets folder is the relative
    "resources" folder that nobody creates."""

    def test_starts_against_a_half_rollout_give_one_answer_and_uninstall_takes_the_bucket_too(self):
        manifest = {"version": "0.2.0", "date": "2026-12-01", "notes": [], "rollout": 50}
        with tempfile.TemporaryDirectory() as scratch:
            installed = Installed(Path(scratch) / "daten")
            answers = []
            try:
                with ReleaseServer(None, None, port=BUILT_IN_SERVER_PORT, serves=installed.is_ours) as server:
                    server.manifest = json.dumps(manifest).encode()
                    for start in range(20):
                        seen = len(installed.log_lines())
                        installed.start()
                        wait_until(lambda: any(DECISION.fullmatch(line) for line in installed.log_lines()[seen:]),
                                   lambda: f"start {start} decided nothing: log {installed.log_lines()[seen:]}; "
                                           f"exit code {installed.proc.poll()}; trace {installed.trace[-20:]}; "
                                           f"stderr:\n{''.join(installed.other_stderr[-100:])}")
                        installed.proc.terminate()
                        installed.proc.wait(45)
                        answers += [m.group(1) for line in installed.log_lines()[seen:]
                                    if (m := DECISION.fullmatch(line))]
            finally:
                installed.stop()
            self.assertEqual(len(answers), 20, answers)
            self.assertEqual(len(set(answers)), 1, f"one install, several answers: {answers}")
            self.assertFalse([line for line in installed.log_lines() if "bucket not kept" in line])
            bucket = installed.dir / "rollout_bucket.txt"
            self.assertRegex(bucket.read_text(), r"^[0-9]{1,2}\n$", "kept beside the executable")

            # The launcher's records go with --uninstall; its log stays.
            done = installed.uninstall()
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(p.name for p in installed.dir.iterdir()), ["dunekit-update.log"])

    def test_an_update_started_without_standard_streams_proves_itself_without_asking_the_server(self):
        executable = NEXT_BIN.read_bytes()
        with tempfile.TemporaryDirectory() as scratch:
            installed = Installed(Path(scratch) / "daten")
            try:
                with ReleaseServer(executable, sign(executable, "version:0.2.0"), port=BUILT_IN_SERVER_PORT,
                                   serves=installed.is_ours) as server:
                    server.manifest = json.dumps({"version": "0.2.0", "date": "2026-12-01", "notes": ["Neu"],
                                                  "download_url": server.url}).encode()
                    # As a desktop or service manager may start it: no standard input, no standard output.
                    installed.start(["sh", "-c", 'exec "$0" <&- >&-', str(installed.exe)])
                    installed.wait_trace("main")  # the launcher itself runs now, not the shell before it
                    for fd in (0, 1):
                        self.assertEqual(os.readlink(f"/proc/{installed.proc.pid}/fd/{fd}"), "/dev/null",
                                         f"descriptor {fd} is the null device, not a file or lock of the launcher")
                    installed.window("^DuneKIT Update$")
                    accessible.click(accessible.wait_for(installed.proc.pid, "push button", "Installieren & Neustart"))
                    self.assertEqual(installed.proc.wait(45), 0)
                    asked = len(server.requests)

                    installed.wait_trace(r'answer get_boot_state (\{"ok":\{"mode":"\w+","version":"0\.2\.0".*)')
                    wait_until(lambda: not (installed.dir / "dunekit.exe.old").exists(),
                               f"the new version did not prove itself; log {installed.log_lines()}")
                    self.assertEqual(installed.exe.read_bytes(), executable)
                    self.assertFalse((installed.dir / "dunekit_failed.txt").exists(), installed.log_lines())
                    self.assertFalse((installed.dir / "dunekit_trial.txt").exists())
                    self.assertEqual(server.requests[asked:], [], "the version on trial asks no server")
                    self.assertEqual([line.split("] ", 1)[1] for line in installed.log_lines()[-2:]],
                                     ["check_now local=0.2.0 assets=resources", "on trial, update check at the next start"])
            finally:
                installed.stop()

    def test_an_install_updates_itself_from_its_own_channel_of_a_site_that_serves_both_platforms(self):
        """One folder with both channels, as a publisher uploads it, served by nginx at the address the
        install asks; the Windows channel offers a newer release (0.3.0) than the Linux one (0.2.0)."""
        executable = NEXT_BIN.read_bytes()
        with tempfile.TemporaryDirectory() as scratch:
            site = Path(scratch) / "site"
            installed = Installed(Path(scratch) / "daten")
            try:
                with update_site.Nginx(site, port=BUILT_IN_SERVER_PORT) as server:
                    update_site.publish(site, server.base_url,
                                        update_site.other_platform_program(Path(scratch), "windows", "0.3.0"),
                                        "0.3.0", "windows")
                    update_site.publish(site, server.base_url, NEXT_BIN, "0.2.0", "linux")
                    installed.start()
                    installed.window("^DuneKIT Update$")
                    accessible.click(accessible.wait_for(installed.proc.pid, "push button", "Installieren & Neustart"))
                    self.assertEqual(installed.proc.wait(45), 0)
                    installed.wait_trace(r'answer get_boot_state (\{"ok":\{"mode":"\w+","version":"0\.2\.0".*)')
                    wait_until(lambda: not (installed.dir / "dunekit.exe.old").exists(),
                               f"the new version did not prove itself; log {installed.log_lines()}")
                    asked = server.paths()
            finally:
                installed.stop()
            self.assertEqual(installed.exe.read_bytes(), executable)
            self.assertFalse((installed.dir / "dunekit_failed.txt").exists(), installed.log_lines())
            self.assertIn("/linux/update/load/lastversion", asked)
            self.assertIn("/linux/version/0.2.0/dunekit.zst", asked)
            self.assertEqual([path for path in asked if not path.startswith("/linux/")], [],
                             "asked outside its channel")

    def test_another_user_cannot_lock_the_install_at_a_start_or_during_an_update(self):
        """The user nobody tries, again and again, to hold every lock of the install within reach: the
        install folder's and its lock file's. Neither start nor update may end for it."""
        if os.geteuid() != 0:
            self.skipTest("needs root, to run a second user")
        executable = NEXT_BIN.read_bytes()
        with tempfile.TemporaryDirectory() as scratch:
            installed = Installed(Path(scratch) / "daten")
            # A home others may pass through, as many are.
            for folder in (Path(scratch), Path(scratch) / "daten"):
                folder.chmod(0o755)
            grabbing = subprocess.Popen(
                ["runuser", "-u", "nobody", "--", "sh", "-c",
                 'while :; do flock -n "$0" sleep 2; flock -n "$0/dunekit.lock" sleep 2; sleep 0.02; done',
                 str(installed.dir)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                with ReleaseServer(executable, sign(executable, "version:0.2.0"), port=BUILT_IN_SERVER_PORT,
                                   serves=installed.is_ours) as server:
                    server.manifest = json.dumps({"version": "0.2.0", "date": "2026-12-01", "notes": ["Neu"],
                                                  "download_url": server.url}).encode()
                    installed.start()
                    installed.window("^DuneKIT Update$")
                    accessible.click(accessible.wait_for(installed.proc.pid, "push button", "Installieren & Neustart"))
                    self.assertEqual(installed.proc.wait(45), 0)
                    installed.wait_trace(r'answer get_boot_state (\{"ok":\{"mode":"\w+","version":"0\.2\.0".*)')
                    wait_until(lambda: not (installed.dir / "dunekit.exe.old").exists(),
                               f"the new version did not prove itself; log {installed.log_lines()}")
            finally:
                os.killpg(grabbing.pid, signal.SIGKILL)
                grabbing.wait()
                installed.stop()
            self.assertEqual(installed.exe.read_bytes(), executable)
            self.assertFalse((installed.dir / "dunekit_failed.txt").exists(), installed.log_lines())
            self.assertEqual([line for line in installed.log_lines() if "cut short" in line or "rolled back" in line],
                             [])

    def test_a_second_start_brings_the_running_window_forward(self):
        with tempfile.TemporaryDirectory() as scratch, WindowManager():
            installed = Installed(Path(scratch) / "daten")
            try:
                installed.start()
                installed.wait_trace(r"answer get_boot_state .*")
                wid = installed.window()
                x("xdotool", "windowminimize", "--sync", wid)
                self.assertIn("_NET_WM_STATE_HIDDEN", x("xprop", "-id", wid, "_NET_WM_STATE"))
                second = subprocess.run([str(installed.exe)], cwd=installed.dir, capture_output=True, text=True,
                                        timeout=45)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertNotIn("already runs", second.stderr, "the running launcher was not asked")
                installed.wait_trace("show-asked")
                wait_until(lambda: "IsViewable" in x("xwininfo", "-id", wid),
                           lambda: f"the window stays minimised: {x('xprop', '-id', wid, '_NET_WM_STATE')}")
                wait_until(lambda: x("xdotool", "getactivewindow", check=False).strip() == wid,
                           "the restored window is not the active one")
                self.assertIsNone(installed.proc.poll(), "the first launcher ended")

                # Nor is the running install removed under its feet.
                refused = installed.uninstall()
                self.assertEqual(refused.returncode, 1, refused.stdout)
                self.assertIn("DuneKIT runs from", refused.stderr)
                self.assertTrue(installed.exe.exists())
            finally:
                installed.stop()
            self.assertEqual(installed.uninstall().returncode, 0, "once it has ended")

    def test_a_start_finishes_a_trial_whose_waiter_was_killed(self):
        """The waiter was killed during the trial: the records and the old file are all that is left."""
        cases = [
            ("never proven: the old version goes back and runs", "trial 0.2.0\n", BIN, "0.1.1",
             "trial cut short remote=0.2.0 end=watch gone"),
            ("proven: the new version stays", "trial 0.2.0\nproven 0.2.0\n", NEXT_BIN, "0.2.0", None),
        ]
        for name, record, in_place, version, logged in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                installed = Installed(Path(scratch) / "daten")
                try:
                    shutil.copy2(BIN, installed.dir / "dunekit.exe.old")
                    shutil.copy2(NEXT_BIN, installed.exe)
                    (installed.dir / "dunekit_trial.txt").write_text(record)
                    installed.start()
                    installed.wait_trace(rf'answer get_boot_state \{{"ok":\{{"mode":"\w+","version":"{re.escape(version)}".*')
                    self.assertEqual(installed.exe.read_bytes(), in_place.read_bytes())
                    self.assertFalse((installed.dir / "dunekit.exe.old").exists())
                    self.assertFalse((installed.dir / "dunekit_trial.txt").exists())
                    self.assertFalse((installed.dir / "dunekit_failed.txt").exists(), "no blame without a failure")
                    lines = [line.split("] ", 1)[1] for line in installed.log_lines()]
                    if logged:
                        self.assertEqual(lines[0], logged)
                finally:
                    installed.stop()


if __name__ == "__main__":
    unittest.main()
