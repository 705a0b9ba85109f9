#!/usr/bin/env python3
"""The Windows installer as a user meets it, under Wine: scripts/package-windows builds it from the Windows
build, a silent install (/S) puts exactly its files, the Start menu shortcut and the "Apps" entry in place,
the installed program takes its no-runtime path, and a silent uninstall leaves nothing of it behind, the
launcher's records and its web view's data included.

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
PACKAGE = ROOT / "scripts" / "package-windows"
BUILD: Path
PREFIX = Path(os.environ.get("WINEPREFIX", ""))
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\DuneKIT"
VERSION_KEYS = ("CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion")


def wine(*arguments: str, check: bool = False) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run(["wine", *arguments], env=env, capture_output=True, timeout=120)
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
        PREFIX.mkdir(parents=True)
        wine("wineboot", "--init", check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_a_silent_install_and_a_silent_uninstall_leave_the_user_as_before(self):
        users = PREFIX / "drive_c" / "users"
        user = next(p for p in users.iterdir() if p.name not in ("Public",) and p.is_dir())
        local = user / "AppData" / "Local"
        folder = local / "Programs" / "DuneKIT"
        shortcut = user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "DuneKIT.lnk"
        before = tree(user)
        self.assertIsNone(registry_values(UNINSTALL_KEY))

        self.assertEqual(wine(str(self.setup), "/S").returncode, 0)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["WebView2Loader.dll", "dunekit.exe", "uninstall.exe"])
        for name in ("dunekit.exe", "WebView2Loader.dll"):
            self.assertEqual((folder / name).read_bytes(), (BUILD / "bin" / name).read_bytes(), name)
        link = shortcut.read_bytes()
        target = "Programs\\DuneKIT\\dunekit.exe"
        self.assertTrue(target.encode("utf-16-le") in link or target.encode() in link, "the shortcut starts the program")

        program_version, program_numbers = version_resource(BUILD / "bin" / "dunekit.exe")
        windows_folder = rf"C:\users\{user.name}\AppData\Local\Programs\DuneKIT"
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

        self.assertEqual(wine(str(folder / "uninstall.exe"), "/S").returncode, 0)
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        # The uninstaller's own copy in the temporary folder is Wine's to clear, as Windows clears it.
        left = {p for p in tree(user) - before if not p.startswith(("AppData/Local/Temp", "Temp"))}
        self.assertEqual(left, set(), "the uninstall left these behind")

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
