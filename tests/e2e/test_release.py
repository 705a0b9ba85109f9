"""A whole release as a publisher makes it with scripts/release (tests/release_site.py: the test key, a
certificate made with openssl): what lands in the site and its download folder, both release builds as
they ship, and an install of the development build (0.1.1) updating itself from the site, served by nginx
at the address it asks, to the Linux release the command built. The Windows half of the same site is
installed and updated under Wine (tests/win/installer_test.py)."""

from __future__ import annotations

import json
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import accessible
from harness import ROOT
from test_install import BUILT_IN_SERVER_PORT, Installed, wait_until

sys.path.append(str(ROOT / "tests"))  # last, so that tests/http shadows no module
import release_site  # noqa: E402 (tests/, shared with the Windows tests)
import update_site  # noqa: E402

TEST_PUBLIC_KEY = ROOT / "tests" / "keys" / "test.pub"
VERSION = release_site.VERSION
DOWNLOADS = {  # each versioned file and the stable name of the newest beside it
    f"dunekit-{VERSION}-linux-x86_64.tar.gz": "dunekit-linux-x86_64.tar.gz",
    f"dunekit-{VERSION}-windows-x86_64-setup.exe": "dunekit-windows-x86_64-setup.exe",
}


def minisign_verify(file: Path) -> subprocess.CompletedProcess:
    return subprocess.run(["minisign", "-V", "-p", str(TEST_PUBLIC_KEY), "-m", str(file)], capture_output=True,
                          text=True)


def release_line(program: Path) -> str:
    found = re.search(rb"dunekit-release version=[^\n]*", program.read_bytes())
    return found.group(0).decode() if found else ""


class ReleaseCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._released = release_site.released()
        cls.folder = cls._released.__enter__()
        cls.site = cls.folder / "site"
        cls.builds = cls.folder / "builds"

    @classmethod
    def tearDownClass(cls):
        cls._released.__exit__(None, None, None)

    def test_it_prints_one_line_per_step_with_its_seconds_and_what_to_upload(self):
        printed = (self.folder / "release.txt").read_text().splitlines()
        steps = [line for line in printed if re.fullmatch(r"release: .* \.\.\. [0-9]+ s", line)]
        for step in ("build the Linux release", "build the Windows release", "sign dunekit.exe with Authenticode",
                     "publish the Linux release", "publish the Windows release", "pack the Linux archive",
                     "make the Windows installer", "sums, signatures and stable names"):
            self.assertEqual(len([line for line in steps if line.startswith(f"release: {step}")]), 1,
                             f"{step}: {printed}")
        self.assertIn(f"upload its content to {release_site.BASE_URL}/", "\n".join(printed))

    def test_both_builds_ship_only_the_program_stripped_with_the_version_and_address_given_once(self):
        linux, windows = self.builds / "release" / "bin", self.builds / "windows-release" / "bin"
        self.assertEqual(sorted(p.name for p in linux.iterdir()), ["dunekit"], "no benchmark programs")
        self.assertEqual(sorted(p.name for p in windows.iterdir()), ["WebView2Loader.dll", "dunekit.exe"])
        for program, nm in ((linux / "dunekit", "nm"), (windows / "dunekit.exe", "x86_64-w64-mingw32-nm")):
            with self.subTest(program.name):
                listed = subprocess.run([nm, str(program)], capture_output=True, text=True)
                self.assertIn("no symbols", listed.stderr, "stripped")
                self.assertIn(f"dunekit-release version={VERSION} ", release_line(program))
                self.assertIn(release_site.BASE_URL.encode(), program.read_bytes())
        for build in ("release", "windows-release"):
            cache = (self.builds / build / "CMakeCache.txt").read_text()
            self.assertIn("CMAKE_BUILD_TYPE:STRING=Release", cache, build)
            self.assertNotIn("APP_VERSION", cache, f"{build}: the version does not stay in the cache")
        # Optimised and NDEBUG: the Windows web view's developer tools follow it and are off.
        commands = json.loads((self.builds / "windows-release" / "compile_commands.json").read_text())
        shell = next(entry["command"] for entry in commands if entry["file"].endswith("shell/win/application.cpp"))
        self.assertIn("-DNDEBUG", shell.split())
        self.assertIn("-O2", shell.split())
        # What is published is what was built (the Windows program after its Authenticode signature).
        self.assertEqual((self.site / "linux" / "version" / VERSION / "dunekit").read_bytes(),
                         (linux / "dunekit").read_bytes())
        self.assertEqual((self.site / "version" / VERSION / "dunekit.exe").read_bytes(),
                         (windows / "dunekit.exe").read_bytes())

    def test_the_downloads_have_stable_names_sums_and_signatures(self):
        download = self.site / "download"
        expected = set()
        for versioned, stable in DOWNLOADS.items():
            expected |= {name + suffix for name in (versioned, stable) for suffix in ("", ".sha256", ".minisig")}
            self.assertEqual((download / stable).read_bytes(), (download / versioned).read_bytes(), stable)
        self.assertEqual({p.name for p in download.iterdir()}, expected)
        for versioned, stable in DOWNLOADS.items():
            for name in (versioned, stable):
                with self.subTest(name):
                    checked = subprocess.run(["sha256sum", "-c", f"{name}.sha256"], cwd=download, capture_output=True,
                                             text=True)
                    self.assertEqual(checked.stdout.strip(), f"{name}: OK", checked.stderr)
                    verified = minisign_verify(download / name)
                    self.assertEqual(verified.returncode, 0, verified.stderr)
                    # A stable name's signature says which release it is.
                    self.assertIn(f"Trusted comment: dunekit release file {versioned}", verified.stdout)
        # A changed byte is caught by both.
        with tempfile.TemporaryDirectory() as scratch:
            changed = Path(scratch) / DOWNLOADS[f"dunekit-{VERSION}-linux-x86_64.tar.gz"]
            data = bytearray((download / changed.name).read_bytes())
            data[len(data) // 2] ^= 1
            changed.write_bytes(bytes(data))
            for suffix in (".sha256", ".minisig"):
                (Path(scratch) / (changed.name + suffix)).write_bytes((download / (changed.name + suffix)).read_bytes())
            self.assertNotEqual(subprocess.run(["sha256sum", "--quiet", "-c", changed.name + ".sha256"], cwd=scratch,
                                               capture_output=True).returncode, 0)
            self.assertNotEqual(minisign_verify(changed).returncode, 0)

    def test_the_windows_program_and_installer_verify_with_authenticode(self):
        for file in (self.site / "version" / VERSION / "dunekit.exe",
                     self.site / "download" / f"dunekit-{VERSION}-windows-x86_64-setup.exe"):
            with self.subTest(file.name):
                verified = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.folder / "certificate.pem"),
                                           "-in", str(file)], capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)

    def test_the_site_serves_both_channels_and_an_install_updates_itself_to_the_linux_release(self):
        for manifest, channel in (("linux/latest.json", "linux-x86_64"), ("latest.json", "windows-x86_64")):
            with self.subTest(manifest):
                self.assertEqual(json.loads((self.site / manifest).read_text())["version"], VERSION)
                verified = minisign_verify(self.site / manifest)
                self.assertEqual(verified.returncode, 0, verified.stderr)
                self.assertIn(f"manifest dunekit {channel} ", verified.stdout)
        release = (self.site / "linux" / "version" / VERSION / "dunekit").read_bytes()
        with tempfile.TemporaryDirectory() as scratch:
            installed = Installed(Path(scratch) / "daten")  # the development build, 0.1.1
            try:
                with update_site.Nginx(self.site, port=BUILT_IN_SERVER_PORT) as server:
                    installed.start()
                    installed.window("^DuneKIT Update$")
                    accessible.click(accessible.wait_for(installed.proc.pid, "push button", "Installieren & Neustart"))
                    self.assertEqual(installed.proc.wait(45), 0)
                    wait_until(lambda: (installed.exe.read_bytes() == release
                                        and not (installed.dir / "dunekit.exe.old").exists()),
                               lambda: f"the release did not take the install's place and prove itself; log "
                                       f"{installed.log_lines()}")
                    asked = server.paths()
            finally:
                installed.stop()
            self.assertFalse((installed.dir / "dunekit_failed.txt").exists(), installed.log_lines())
            # The release itself ran on trial in the install's place and logged its own start.
            lines = [line.split("] ", 1)[1] for line in installed.log_lines()]
            self.assertTrue([line for line in lines if line.startswith("UPDATE available remote=0.2.0")], lines)
            self.assertEqual(lines[-2:], ["check_now local=0.2.0 assets=resources",
                                          "on trial, update check at the next start"])
            self.assertIn("/linux/update/load/lastversion", asked)
            self.assertEqual([path for path in asked if not path.startswith("/linux/")], [],
                             "asked outside its channel")


if __name__ == "__main__":
    unittest.main()
