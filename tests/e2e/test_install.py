"""The per-user install as a user meets it: scripts/install puts the launcher, its menu entry and its icons
under the XDG data directory; the entry is valid and starts the installed launcher; --uninstall takes back
exactly what the install wrote."""

from __future__ import annotations

import os
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import BIN, ROOT, ensure_display, x

INSTALL = ROOT / "scripts" / "install"
APP_ID = "de.velmora.dunekit"


def desktop_exec_arguments(value: str) -> list[str]:
    """An Exec value read as the desktop entry format says: string escapes first, then each argument plain
    or in double quotes, where a backslash escapes " ` $ and itself."""
    text = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), value)
    arguments = []
    for quoted, plain in re.findall(r'"((?:[^"\\]|\\.)*)"|(\S+)', text):
        arguments.append(re.sub(r'\\([\\"`$])', r"\1", quoted) if quoted else plain)
    return arguments


def files_under(folder: Path) -> dict[str, bytes]:
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


class PerUserInstall(unittest.TestCase):
    def run_install(self, data_home: Path, *arguments: str) -> subprocess.CompletedProcess:
        env = dict(os.environ, XDG_DATA_HOME=str(data_home))
        return subprocess.run([str(INSTALL), *arguments], env=env, capture_output=True, text=True)

    def test_install_shows_in_the_menu_starts_and_uninstalls_exactly(self):
        with tempfile.TemporaryDirectory() as scratch:
            data_home = Path(scratch) / "daten von Jürgen $HOME"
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
            launcher = subprocess.Popen(command, cwd=path_line[len("Path="):], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            try:
                found = ""
                deadline = time.monotonic() + 45  # a limit for waiting on a busy machine, not a timing
                while not found and time.monotonic() < deadline:
                    found = x("xdotool", "search", "--onlyvisible", "--pid", str(launcher.pid), "--name", "^DuneKIT",
                              check=False)
                    time.sleep(0.1)
                self.assertTrue(found, "the installed launcher shows no window")
            finally:
                launcher.terminate()
                launcher.wait(45)

            # The launcher's own files (its update log) stay; everything the install wrote goes.
            log = data_home / "dunekit" / "dunekit-update.log"
            self.assertTrue(log.exists())
            done = self.run_install(data_home, "--uninstall")
            self.assertEqual(done.returncode, 0, done.stderr)
            after = files_under(data_home)
            self.assertEqual(after, {**before, "dunekit/dunekit-update.log": log.read_bytes()})
            self.assertFalse((data_home / "icons").exists())

            log.unlink()
            self.assertEqual(self.run_install(data_home, "--uninstall").returncode, 1, "nothing left to uninstall")


if __name__ == "__main__":
    unittest.main()
