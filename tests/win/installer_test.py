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
VERSION_KEYS = ("CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion")
BUILT_IN_SERVER_PORT = 8765  # the update server a test build asks without "updater.json"
# What the test itself puts into the install folder for the update: the stand-in runtime's script and
# transcript and the answers it was given, the page's later steps and the program's standard error.
TEST_FILES = re.compile(r"stand_in_webview2\..*|response-[0-9]+\.bin|.*\.steps|stderr(-again)?\.txt")


def wine(*arguments: str, check: bool = False, on_screen: bool = False, extra_env: dict[str, str] | None = None,
         timeout: float = 120) -> subprocess.CompletedProcess:
    """Runs a Windows program; headless unless `on_screen` (then on the X server DISPLAY names)."""
    env = {k: v for k, v in os.environ.items() if on_screen or k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(extra_env or {})
    done = subprocess.run(["wine", *arguments], env=env, capture_output=True, timeout=timeout)
    # Every process of the prefix has ended: an uninstaller goes on in a copy of itself after its start.
    subprocess.run(["wineserver", "-w"], env=env, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"wine {arguments}: {done.returncode} {done.stderr!r}")
    return done


def registry_values(key: str) -> dict[str, str] | None:
    done = wine("reg", "query", key)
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

    def install(self) -> set[str]:
        """Installs silently into a prefix that holds nothing of the program; what the user's folder held
        before."""
        before = tree(self.user)
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        self.assertEqual(wine(str(self.setup), "/S").returncode, 0)
        return before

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
        size_kb = -(-sum((folder / n).stat().st_size for n in ("dunekit.exe", "WebView2Loader.dll")) // 1024)
        self.assertEqual(entry, {
            "DisplayName": "DuneKIT",
            "DisplayVersion": program_version["ProductVersion"],
            "Publisher": program_version["CompanyName"],
            "DisplayIcon": windows_folder + r"\dunekit.exe,0",
            "InstallLocation": windows_folder,
            "UninstallString": f'"{windows_folder}\\uninstall.exe"',
            "QuietUninstallString": f'"{windows_folder}\\uninstall.exe" /S',
            "EstimatedSize": hex(size_kb),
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
