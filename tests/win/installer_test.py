#!/usr/bin/env python3
"""The Windows installer as a user meets it, under Wine: scripts/package-windows builds it from the Windows
build, a silent install (/S) puts exactly its files, the Start menu shortcut and the "Apps" entry in place,
the installed program takes its no-runtime path, and a silent uninstall leaves nothing of it behind, the
launcher's records and its web view's data included. Installed once more, the program updates itself in its
install folder from a site that scripts/publish made and nginx serves at the address the program asks without
"updater.json" (the stand-in runtime in the shipped loader's place, on the X server that DISPLAY names), and
the uninstall after it leaves nothing either. The same with the site and installer that scripts/release
made, Authenticode signatures included (DUNEKIT_RELEASE_SITE, or one made for the run: tests/release_site.py).

  installer_test.py <windows build folder>   (WINEPREFIX: a prefix of this test's own, made anew)
"""

from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.append(str(ROOT / "tests"))  # last, so that tests/http shadows no module
import release_site  # noqa: E402
import update_site  # noqa: E402 (tests/, shared with the desktop tests)

PACKAGE = ROOT / "scripts" / "package-windows"
BUILD: Path
PREFIX = Path(os.environ.get("WINEPREFIX", ""))
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\DuneKIT"
VERSION_KEYS = ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName", "ProductVersion")
BUILT_IN_SERVER_PORT = 8765  # the update server a test build asks without "updater.json"
# What the test itself puts into the install folder for the update: the stand-in runtime's script and
# transcript and the answers it was given, the page's later steps and the program's standard error.
TEST_FILES = re.compile(r"stand_in_webview2\..*|response-[0-9]+\.bin|.*\.steps|stderr(-again)?\.txt")


def wine_environment(on_screen: bool, extra_env: dict[str, str] | None = None) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if on_screen or k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(extra_env or {})
    return env


def wine(*arguments: str, check: bool = False, on_screen: bool = False, extra_env: dict[str, str] | None = None,
         timeout: float = 120, settle: bool = True) -> subprocess.CompletedProcess:
    """Runs a Windows program; headless unless `on_screen` (then on the X server DISPLAY names). `settle`
    waits until every process of the prefix has ended: an uninstaller goes on in a copy of itself after its
    start."""
    env = wine_environment(on_screen, extra_env)
    done = subprocess.run(["wine", *arguments], env=env, capture_output=True, timeout=timeout)
    if settle:
        subprocess.run(["wineserver", "-w"], env=env, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"wine {arguments}: {done.returncode} {done.stderr!r}")
    return done


def registry_values(key: str) -> dict[str, str] | None:
    done = wine("reg", "query", key, settle=False)  # a launcher of a test may run on
    if done.returncode != 0:
        return None
    text = done.stdout.decode("utf-8", errors="replace").replace("\r", "")
    return {m.group(1): m.group(3) for m in re.finditer(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", text, re.MULTILINE)}


def version_resource(program: Path) -> tuple[dict[str, str], tuple[int, int, int, int]]:
    """The version strings and the fixed file version (four numbers) of a program's version resource."""
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=16", str(program)], check=True,
                         capture_output=True).stdout
    text = raw.decode("utf-16-le", errors="replace")
    strings = {}
    for key in VERSION_KEYS:
        found = re.search(key + r"\x00+([^\x00]*)\x00", text)
        strings[key] = found.group(1) if found else ""
    fixed = raw.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", raw, fixed + 8)
    return strings, (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def answered_with_return(*arguments: str, seconds: float = 120) -> int:
    """Runs a Windows program on the X server and answers each of its pages and questions with Return (the
    default button) until it ends; its exit code."""
    program = subprocess.Popen(["wine", *arguments], env=wine_environment(True), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + seconds
    while program.poll() is None:
        if time.monotonic() > deadline:
            program.kill()
            raise AssertionError(f"{arguments} still asks after {seconds} s")
        subprocess.run(["xdotool", "key", "Return"], env=wine_environment(True), timeout=30)
        time.sleep(1.5)
    return program.returncode


def wait_for(condition, what: str, seconds: float = 120) -> None:
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {seconds} s for {what}")
        time.sleep(0.2)


def tree(folder: Path) -> set[str]:
    return {str(p.relative_to(folder)) for p in folder.rglob("*")}


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="dunekit-installer-"))
        made = subprocess.run([str(PACKAGE), "--build", str(BUILD), "--out", str(cls.scratch), "--allow-test-key"],
                              capture_output=True, text=True)
        if made.returncode != 0:
            raise RuntimeError(f"package-windows failed: {made.stderr}")
        cls.setup = Path(made.stdout.strip())
        # The installer of the newer build (0.2.0), as its release would bring it.
        next_build = cls.scratch / "next-build"
        (next_build / "bin").mkdir(parents=True)
        shutil.copy(BUILD / "win-tests" / "next" / "dunekit.exe", next_build / "bin" / "dunekit.exe")
        shutil.copy(BUILD / "bin" / "WebView2Loader.dll", next_build / "bin" / "WebView2Loader.dll")
        made = subprocess.run([str(PACKAGE), "--build", str(next_build), "--out", str(cls.scratch), "--allow-test-key"],
                              capture_output=True, text=True)
        if made.returncode != 0:
            raise RuntimeError(f"package-windows failed for the newer build: {made.stderr}")
        cls.next_setup = Path(made.stdout.strip())
        shutil.rmtree(PREFIX, ignore_errors=True)
        # A new prefix with the stand-in for "timeout", which the swap script of an update runs.
        subprocess.run([str(ROOT / "tests" / "win" / "prepare_wine_prefix.sh"), str(BUILD / "win-tests" / "timeout.exe")],
                       check=True)
        users = PREFIX / "drive_c" / "users"
        cls.user = next(p for p in users.iterdir() if p.name not in ("Public",) and p.is_dir())
        cls.local = cls.user / "AppData" / "Local"
        cls.folder = cls.local / "Programs" / "DuneKIT"
        cls.windows_folder = rf"C:\users\{cls.user.name}\AppData\Local\Programs\DuneKIT"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        # Each test finds the prefix without the program, also after another one failed half-way.
        subprocess.run(["wineserver", "-k"], env=wine_environment(False), timeout=60)
        if registry_values(UNINSTALL_KEY) is not None:
            wine("reg", "delete", UNINSTALL_KEY, "/f")
        shutil.rmtree(self.folder, ignore_errors=True)

    def install(self, setup: Path | None = None) -> set[str]:
        """Installs silently into a prefix that holds nothing of the program; what the user's folder held
        before."""
        before = tree(self.user)
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        self.assertEqual(wine(str(setup or self.setup), "/S").returncode, 0)
        return before

    def start_launcher_on_the_stand_in(self) -> subprocess.Popen:
        """Starts the installed program with the stand-in runtime in the loader's place, on the X server, and
        waits until its page has loaded (its window stands)."""
        shutil.copy(BUILD / "win-tests" / "stand-in-runtime" / "WebView2Loader.dll", self.folder / "WebView2Loader.dll")
        transcript = self.folder / "stand_in_webview2.transcript"
        documents = transcript.read_text(errors="replace").count("\ndocument\t") if transcript.exists() else 0
        launcher = subprocess.Popen(["wine", str(self.folder / "dunekit.exe")], env=wine_environment(True),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: transcript.exists() and
                 transcript.read_text(errors="replace").count("\ndocument\t") > documents, "the launcher's page")
        return launcher

    def test_an_upgrade_and_an_uninstall_close_the_running_launcher_first(self):
        release = BUILD / "win-tests" / "next" / "dunekit.exe"
        before = self.install()
        launcher = self.start_launcher_on_the_stand_in()
        # What a killed trial watch leaves: the next start would put this "old" program back.
        (self.folder / "dunekit_trial.txt").write_text("trial 0.1.1\nexecutable dunekit.exe\n")
        (self.folder / "dunekit.exe.old").write_bytes(b"MZ old")
        upgraded = wine(str(self.next_setup), "/S")
        self.assertEqual(upgraded.returncode, 0, upgraded.stderr)
        self.assertEqual(launcher.wait(timeout=60), 0, "the launcher ended on its own close path")
        self.assertEqual((self.folder / "dunekit.exe").read_bytes(), release.read_bytes())
        self.assertEqual((self.folder / "WebView2Loader.dll").read_bytes(), (BUILD / "bin" / "WebView2Loader.dll").read_bytes())
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"], "0.2.0")
        for left in ("dunekit_trial.txt", "dunekit.exe.old"):
            self.assertFalse((self.folder / left).exists(), left)
        transcript = (self.folder / "stand_in_webview2.transcript").read_text(errors="replace").splitlines()
        self.assertIn("close", transcript, "the controller was closed as the program ends")
        self.assertEqual([line for line in transcript if line.startswith("violation")], [])

        launcher = self.start_launcher_on_the_stand_in()
        uninstalled = wine(str(self.folder / "uninstall.exe"), "/S")
        self.assertEqual(uninstalled.returncode, 0, uninstalled.stderr)
        self.assertEqual(launcher.wait(timeout=60), 0)
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        self.assertEqual([p.name for p in self.folder.iterdir() if not TEST_FILES.fullmatch(p.name)], [],
                         "the uninstall removed the program")
        # The stand-in's own files kept the folder; without them nothing is left.
        shutil.rmtree(self.folder)
        (self.local / "Programs").rmdir()
        left = {p for p in tree(self.user) - before if not p.startswith(("AppData/Local/Temp", "Temp"))}
        self.assertEqual(left, set(), "the uninstall left these behind")

    def test_the_pages_upgrade_and_uninstall_with_the_launcher_running(self):
        """As a user clicks through: the welcome page, the folder, the runtime's note, the finish page (its
        "DuneKIT starten" unticked without the runtime), then the uninstaller's pages and its question."""
        release = BUILD / "win-tests" / "next" / "dunekit.exe"
        self.install()
        launcher = self.start_launcher_on_the_stand_in()
        self.assertEqual(answered_with_return(str(self.next_setup)), 0)
        self.assertEqual(launcher.wait(timeout=60), 0)
        self.assertEqual((self.folder / "dunekit.exe").read_bytes(), release.read_bytes())
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"], "0.2.0")
        # Nothing was started from the finish page: the prefix settles.
        subprocess.run(["wineserver", "-w"], env=wine_environment(False), timeout=30)

        launcher = self.start_launcher_on_the_stand_in()
        self.assertTrue((self.folder / "dunekit-update.log").exists(), "the launcher's check writes its log")
        # In place ("_?="), so that its end is this process's; Return keeps the update log (its default).
        self.assertEqual(answered_with_return(str(self.folder / "uninstall.exe"), "_?=" + self.windows_folder), 0)
        self.assertEqual(launcher.wait(timeout=60), 0)
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        self.assertFalse((self.folder / "dunekit.exe").exists())
        self.assertTrue((self.folder / "dunekit-update.log").exists(), "the log was kept as answered")

    def test_a_launcher_that_does_not_close_keeps_its_install_as_it_was(self):
        before = self.install()
        # Without a runtime the program shows its message box and waits: no window of its own to close.
        errors = self.scratch / "no-runtime-stderr.txt"
        with errors.open("wb") as sink:
            launcher = subprocess.Popen(["wine", str(self.folder / "dunekit.exe")], env=wine_environment(True),
                                        stdout=subprocess.DEVNULL, stderr=sink)
        try:
            wait_for(lambda: b"the WebView2 runtime is missing" in errors.read_bytes(), "the message box")
            refused = wine(str(self.next_setup), "/S", settle=False)
            self.assertEqual(refused.returncode, 3, "the documented code for a launcher that still runs")
            self.assertEqual((self.folder / "dunekit.exe").read_bytes(), (BUILD / "bin" / "dunekit.exe").read_bytes())
            self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"], "0.1.1", "no version it did not install")
            # The uninstaller in place ("_?=") gives its exit code; the entry and the program stay.
            refused = wine(str(self.folder / "uninstall.exe"), "/S", "_?=" + self.windows_folder, settle=False)
            self.assertEqual(refused.returncode, 3)
            self.assertIsNotNone(registry_values(UNINSTALL_KEY))
            self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                             ["WebView2Loader.dll", "dunekit.exe", "uninstall.exe"])
        finally:
            # The test's own prefix: the waiting message box goes with it.
            subprocess.run(["wineserver", "-k"], env=wine_environment(False), timeout=60)
            launcher.wait(timeout=60)
        self.uninstall_leaves_nothing(before)

    def test_a_folder_too_long_for_the_update_is_refused_and_one_at_the_limit_is_taken(self):
        # cmd finds no path over 259 characters: the folder leaves room for "\\dunekit_apply_update.bat".
        base = rf"C:\users\{self.user.name}\Spiele"
        at_limit = base + "\\" + "x" * (234 - len(base) - 1)
        before = tree(self.user)
        refused = wine(str(self.setup), "/S", "/D=" + at_limit + "y")
        self.assertEqual(refused.returncode, 5, "the documented code for a folder that is too long")
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        self.assertEqual(tree(self.user) - before, set(), "a refused install writes nothing")
        self.assertEqual(wine(str(self.setup), "/S", "/D=" + at_limit).returncode, 0)
        self.assertEqual(registry_values(UNINSTALL_KEY)["InstallLocation"], at_limit)
        self.assertEqual(wine(f"{at_limit}\\uninstall.exe", "/S").returncode, 0)
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        shutil.rmtree(self.user / "Spiele", ignore_errors=True)
        self.assertEqual({p for p in tree(self.user) - before if not p.startswith(("AppData/Local/Temp", "Temp"))},
                         set())

    def test_a_downgrade_is_asked_and_refused_when_silent_unless_allowed(self):
        release = BUILD / "win-tests" / "next" / "dunekit.exe"
        before = self.install(self.next_setup)
        refused = wine(str(self.setup), "/S")
        self.assertEqual(refused.returncode, 4, "the documented code for a refused downgrade")
        self.assertEqual((self.folder / "dunekit.exe").read_bytes(), release.read_bytes())
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"], "0.2.0")
        allowed = wine(str(self.setup), "/S", "/ALLOWDOWNGRADE")
        self.assertEqual(allowed.returncode, 0)
        self.assertEqual((self.folder / "dunekit.exe").read_bytes(), (BUILD / "bin" / "dunekit.exe").read_bytes())
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"], "0.1.1")
        # Through the pages the question comes, and Return answers its default: no.
        wine(str(self.next_setup), "/S", check=True)
        self.assertEqual(answered_with_return(str(self.setup)), 4)
        self.assertEqual((self.folder / "dunekit.exe").read_bytes(), release.read_bytes())
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"], "0.2.0")
        # The same version again is no downgrade.
        self.assertEqual(wine(str(self.next_setup), "/S").returncode, 0)
        self.uninstall_leaves_nothing(before)

    def uninstall_leaves_nothing(self, before: set[str]) -> None:
        self.assertEqual(wine(str(self.folder / "uninstall.exe"), "/S").returncode, 0)
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        # The uninstaller's own copy in the temporary folder is Wine's to clear, as Windows clears it.
        left = {p for p in tree(self.user) - before if not p.startswith(("AppData/Local/Temp", "Temp"))}
        self.assertEqual(left, set(), "the uninstall left these behind")

    def test_a_silent_install_and_a_silent_uninstall_leave_the_user_as_before(self):
        folder, local = self.folder, self.local
        shortcut = (self.user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                    "DuneKIT.lnk")
        before = self.install()
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["WebView2Loader.dll", "dunekit.exe", "uninstall.exe"])
        for name in ("dunekit.exe", "WebView2Loader.dll"):
            self.assertEqual((folder / name).read_bytes(), (BUILD / "bin" / name).read_bytes(), name)
        link = shortcut.read_bytes()
        target = "Programs\\DuneKIT\\dunekit.exe"
        self.assertTrue(target.encode("utf-16-le") in link or target.encode() in link, "the shortcut starts the program")

        program_version, program_numbers = version_resource(BUILD / "bin" / "dunekit.exe")
        windows_folder = self.windows_folder
        entry = registry_values(UNINSTALL_KEY)
        size_kb = -(-sum((folder / n).stat().st_size for n in ("dunekit.exe", "WebView2Loader.dll", "uninstall.exe"))
                    // 1024)
        install_date = entry.pop("InstallDate", "")
        days = {time.strftime("%Y%m%d", time.localtime(time.time() - back)) for back in (0, 86400)}
        self.assertIn(install_date, days, "InstallDate is the day of the install")
        self.assertEqual(entry, {
            "DisplayName": "DuneKIT",
            "DisplayVersion": program_version["ProductVersion"],
            "Publisher": program_version["CompanyName"],
            "DisplayIcon": windows_folder + r"\dunekit.exe,0",
            "InstallLocation": windows_folder,
            "UninstallString": f'"{windows_folder}\\uninstall.exe"',
            "QuietUninstallString": f'"{windows_folder}\\uninstall.exe" /S',
            "EstimatedSize": hex(size_kb),
            "URLInfoAbout": "https://dunekit.velmora.de",
            "HelpLink": "https://dunekit.velmora.de",
            "NoModify": "0x1",
            "NoRepair": "0x1",
        })
        for program in (self.setup, folder / "uninstall.exe"):
            with self.subTest(version_of=program.name):
                self.assertEqual(version_resource(program), (program_version, program_numbers))

        # No web view runtime in this prefix: the installed program says so and ends with 1.
        ran = wine(str(folder / "dunekit.exe"))
        self.assertEqual(ran.returncode, 1, ran.stderr)
        self.assertIn(b"the WebView2 runtime is missing", ran.stderr)

        # What the launcher keeps while it runs and updates, and its web view's profile.
        for name in ("dunekit-update.log", "dunekit_trial.txt", "rollout_bucket.txt.tmp", "dunekit.exe.old",
                     "dunekit_update.exe", "dunekit_trial_watch.exe", "dunekit_apply_update.bat", "dunekit.lock"):
            (folder / name).write_text("1\n")
        (folder / "resources").mkdir()
        (folder / "resources" / "notes_hidden.txt").write_text("0.1.1\n")
        profile = local / "de.velmora.dunekit" / "WebView2" / "EBWebView" / "Default"
        profile.mkdir(parents=True)
        (profile / "Preferences").write_text("{}")
        self.uninstall_leaves_nothing(before)

    def test_the_installed_program_updates_itself_from_the_published_site_and_then_uninstalls_clean(self):
        release = BUILD / "win-tests" / "next" / "dunekit.exe"  # the newer build, 0.2.0
        before = self.install()
        with tempfile.TemporaryDirectory() as scratch:
            site = Path(scratch) / "site"
            with update_site.Nginx(site, port=BUILT_IN_SERVER_PORT) as server:
                update_site.publish(site, server.base_url, release, "0.2.0", "windows")
                update_site.publish(site, server.base_url,
                                    update_site.other_platform_program(Path(scratch), "linux", "0.3.0"), "0.3.0",
                                    "linux")
                ran = wine(str(BUILD / "win-tests" / "dunekit_win_installed_update_test.exe"), on_screen=True,
                           extra_env={"DUNEKIT_TEST_INSTALLED_FOLDER": self.windows_folder}, timeout=600)
                self.assertEqual(ran.returncode, 0, ran.stdout.decode(errors="replace") + server.error_log())
                asked = server.paths()
        self.assertIn("/update/load/lastversion", asked)
        self.assertEqual([path for path in asked if path.startswith("/linux/")], [], "asked the Linux channel")
        self.assertEqual((self.folder / "dunekit.exe").read_bytes(), release.read_bytes())

        # Each start gave the runtime the web view's data folder in the user's local application data; the
        # stand-in makes nothing there, so the profile a real runtime keeps goes there now.
        transcript = (self.folder / "stand_in_webview2.transcript").read_text(errors="replace").splitlines()
        data_folders = {line.split("\t")[1] for line in transcript if line.startswith("create-environment\t")}
        self.assertEqual(data_folders, {rf"C:\users\{self.user.name}\AppData\Local\de.velmora.dunekit\WebView2"})
        profile = self.local / "de.velmora.dunekit" / "WebView2" / "EBWebView" / "Default"
        profile.mkdir(parents=True)
        (profile / "Preferences").write_text("{}")

        # The test's own files go; what the update left is the launcher's, for the uninstaller.
        for path in self.folder.iterdir():
            if TEST_FILES.fullmatch(path.name):
                path.unlink()
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                         ["WebView2Loader.dll", "dunekit-update.log", "dunekit.exe", "dunekit_manifest_time.txt",
                          "uninstall.exe"])
        self.uninstall_leaves_nothing(before)

    def test_the_installed_program_moves_to_a_new_key_set_through_two_releases(self):
        """The live release trusts the test key; the next one (0.2.0) trusts only the backup key and is
        signed with the test key, the one after it (0.3.0) with the backup key. The installed program takes
        both, each through the page's update screen."""
        keys = ROOT / "tests" / "keys"
        before = self.install()
        # A failure below leaves nothing installed for the next test.
        self.addCleanup(lambda: registry_values(UNINSTALL_KEY) is not None and wine(str(self.folder / "uninstall.exe"),
                                                                                   "/S"))
        with tempfile.TemporaryDirectory() as scratch:
            site = Path(scratch) / "site"
            with update_site.Nginx(site, port=BUILT_IN_SERVER_PORT) as server:
                update_site.publish(site, server.base_url, BUILD / "bin" / "dunekit.exe", "0.1.1", "windows")
                for folder, running, version, key in (("rotated", "0.1.1", "0.2.0", keys / "test.key"),
                                                      ("rotated_next", "0.2.0", "0.3.0", keys / "backup.key")):
                    release = BUILD / "win-tests" / folder / "dunekit.exe"
                    update_site.publish(site, server.base_url, release, version, "windows", key=key)
                    ran = wine(str(BUILD / "win-tests" / "dunekit_win_installed_update_test.exe"), on_screen=True,
                               extra_env={"DUNEKIT_TEST_INSTALLED_FOLDER": self.windows_folder,
                                          "DUNEKIT_TEST_RELEASE": "Z:" + str(release).replace("/", "\\"),
                                          "DUNEKIT_TEST_VERSIONS": f"{running} {version}"}, timeout=600)
                    self.assertEqual(ran.returncode, 0, f"{version}: " + ran.stdout.decode(errors="replace")
                                     + server.error_log())
                    self.assertEqual((self.folder / "dunekit.exe").read_bytes(), release.read_bytes(), version)
                    for path in self.folder.iterdir():
                        if TEST_FILES.fullmatch(path.name):
                            path.unlink()
        log = (self.folder / "dunekit-update.log").read_text(errors="replace")
        self.assertNotIn("refused", log)
        self.uninstall_leaves_nothing(before)

    def test_the_release_commands_installer_and_site_install_sign_and_update_the_windows_program(self):
        """The site scripts/release made (tests/release_site.py): its installer installs the Authenticode-signed
        program and writes a signed uninstaller; an install of this build (0.1.1) updates itself from the
        site to the release the command built, which still verifies once in place."""
        with release_site.released() as released:
            site = released / "site"
            published = site / "version" / release_site.VERSION / "dunekit.exe"

            def authenticode(file: Path) -> subprocess.CompletedProcess:
                return subprocess.run(["osslsigncode", "verify", "-CAfile", str(released / "certificate.pem"), "-in",
                                       str(file)], capture_output=True, text=True)

            before = tree(self.user)
            setup = site / "download" / "dunekit-windows-x86_64-setup.exe"
            self.assertEqual(wine(str(setup), "/S").returncode, 0)
            for file in (setup, self.folder / "dunekit.exe", self.folder / "uninstall.exe"):
                with self.subTest(authenticode=file.name):
                    verified = authenticode(file)
                    self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            self.assertEqual((self.folder / "dunekit.exe").read_bytes(), published.read_bytes())
            self.uninstall_leaves_nothing(before)

            before = self.install()
            with update_site.Nginx(site, port=BUILT_IN_SERVER_PORT) as server:
                ran = wine(str(BUILD / "win-tests" / "dunekit_win_installed_update_test.exe"), on_screen=True,
                           extra_env={"DUNEKIT_TEST_INSTALLED_FOLDER": self.windows_folder,
                                      "DUNEKIT_TEST_RELEASE": "Z:" + str(published).replace("/", "\\")},
                           timeout=600)
                self.assertEqual(ran.returncode, 0, ran.stdout.decode(errors="replace") + server.error_log())
                asked = server.paths()
            self.assertEqual([path for path in asked if path.startswith("/linux/")], [], "asked the Linux channel")
            self.assertEqual((self.folder / "dunekit.exe").read_bytes(), published.read_bytes())
            verified = authenticode(self.folder / "dunekit.exe")
            self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            for path in self.folder.iterdir():
                if TEST_FILES.fullmatch(path.name):
                    path.unlink()
            self.uninstall_leaves_nothing(before)

    def test_with_a_certificate_an_unsigned_program_is_signed_in_place_and_a_signed_one_kept(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            (scratch / "build" / "bin").mkdir(parents=True)
            for name in ("dunekit.exe", "WebView2Loader.dll"):
                shutil.copyfile(BUILD / "bin" / name, scratch / "build" / "bin" / name)
            bundle = release_site.make_certificate(scratch)
            program = scratch / "build" / "bin" / "dunekit.exe"

            def package() -> subprocess.CompletedProcess:
                reader, writer = os.pipe()
                os.write(writer, (release_site.CERTIFICATE_PASSWORD + "\n").encode())
                os.close(writer)
                try:
                    return subprocess.run([str(PACKAGE), "--build", str(scratch / "build"), "--out",
                                           str(scratch / "out"), "--allow-test-key", "--certificate", str(bundle),
                                           "--certificate-password-fd", str(reader)], capture_output=True, text=True,
                                          pass_fds=(reader,), stdin=subprocess.DEVNULL)
                finally:
                    os.close(reader)

            made = package()
            self.assertEqual(made.returncode, 0, made.stderr)
            self.assertIn("signed", made.stderr)
            self.assertNotEqual(program.read_bytes(), (BUILD / "bin" / "dunekit.exe").read_bytes())
            signed = program.read_bytes()
            for file in (program, Path(made.stdout.strip())):
                verified = subprocess.run(["osslsigncode", "verify", "-CAfile", str(scratch / "certificate.pem"), "-in",
                                           str(file)], capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            again = package()
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertIn("is signed already: packed as it is", again.stderr)
            self.assertEqual(program.read_bytes(), signed, "a signed program is not signed again")

    def test_publish_told_of_a_certificate_refuses_a_program_whose_authenticode_signature_is_broken(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            bundle = release_site.make_certificate(scratch)
            signed = scratch / "signed.exe"
            shutil.copyfile(BUILD / "bin" / "dunekit.exe", signed)
            subprocess.run([str(ROOT / "scripts" / "authenticode-sign"), str(signed)], check=True,
                           env=dict(os.environ, DUNEKIT_AUTHENTICODE_CERTIFICATE=str(bundle),
                                    DUNEKIT_AUTHENTICODE_PASSWORD=release_site.CERTIFICATE_PASSWORD))
            broken = scratch / "broken.exe"
            data = bytearray(signed.read_bytes())
            data[0x400] ^= 0xFF  # in the program's code, which the signature covers
            broken.write_bytes(bytes(data))
            unsigned = BUILD / "bin" / "dunekit.exe"
            extra = ("--authenticode-certificates", str(scratch / "certificate.pem"))
            for name, program, refused in (("signed", signed, False), ("changed after signing", broken, True),
                                           ("never signed", unsigned, True)):
                with self.subTest(name):
                    site = scratch / f"site-{name.replace(' ', '-')}"
                    done = update_site.publish_result(site, "http://127.0.0.1:8765", program, "0.1.1", "windows",
                                                      extra=extra)
                    if refused:
                        self.assertEqual(done.returncode, 1, done.stdout)
                        self.assertIn("its Authenticode signature does not verify", done.stderr)
                        self.assertFalse(site.exists(), "a refused publish writes nothing")
                    else:
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual((site / "version" / "0.1.1" / "dunekit.exe").read_bytes(), signed.read_bytes())

    def test_a_build_that_trusts_the_test_key_or_is_no_windows_program_is_not_packed(self):
        refused = subprocess.run([str(PACKAGE), "--build", str(BUILD), "--out", str(self.scratch / "refused")],
                                 capture_output=True, text=True)
        self.assertEqual(refused.returncode, 1, refused.stdout)
        self.assertIn("trusts the test key", refused.stderr)

        other = self.scratch / "other"
        (other / "bin").mkdir(parents=True)
        (other / "bin" / "dunekit.exe").write_bytes(b"dunekit-release version=0.1.1 key=RWQx channel=linux-x86_64\n")
        (other / "bin" / "WebView2Loader.dll").write_bytes(b"MZ")
        refused = subprocess.run([str(PACKAGE), "--build", str(other), "--out", str(self.scratch / "refused"),
                                  "--allow-test-key"], capture_output=True, text=True)
        self.assertEqual(refused.returncode, 1, refused.stdout)
        self.assertIn("is not a DuneKIT program for windows-x86_64", refused.stderr)
        self.assertFalse((self.scratch / "refused").exists(), "a refused package writes nothing")


if __name__ == "__main__":
    BUILD = Path(sys.argv.pop(1)).resolve()
    unittest.main(verbosity=2)
