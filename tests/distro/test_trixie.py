"""The release archive on the next Debian release, as its user meets it: a Debian 13 (trixie) system made with
debootstrap (minbase and the launcher's runtime packages, no build tools), where the archive that
scripts/package-linux makes is unpacked and installed by a normal user, whose installed launcher reaches its
launcher screen and then updates itself from a site published with scripts/publish and served on loopback,
through the real window; without a runtime package, install.sh says which one instead.

The system is made once per clone under build/distros/trixie (about a minute and 1 GB the first time) and
each test runs it through an overlay of its own, so that it stays as made. The launcher runs inside it
with chroot, on the X server of the tests, whose loopback network it shares.

Needs root (debootstrap, chroot, mounts). Run as scripts/test does, from the source tree:
  python3 tests/distro/test_trixie.py --make-system   (makes the system, where the mirror can be reached)
  private_network python3 -m unittest -v tests.distro.test_trixie
"""

from __future__ import annotations

import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import BIN, Launcher, ensure_display  # noqa: E402
from screens import UPDATE, WHITE, Photographer  # noqa: E402
from xscreen import Screen  # noqa: E402

sys.path.append(str(ROOT / "tests"))  # last, so that tests/http shadows no module
import update_site  # noqa: E402

NEXT_BIN = BIN.with_name("dunekit_next")  # the same program as release 0.2.0
PACKAGE = ROOT / "scripts" / "package-linux"
SYSTEMS = ROOT / "build" / "distros"
SUITE = "trixie"
# What a desktop of that release brings for the launcher; dbus-x11 gives dconf (under GTK) the session bus it
# depends on, which debootstrap does not choose by itself among the alternatives.
PACKAGES = ["libwebkit2gtk-4.1-0", "libgtk-3-0t64", "libcurl4t64", "dbus-x11"]
BUILT_IN_SERVER_PORT = 8765  # the update server a test build asks without "updater.json"
USER, UID = "tester", 1000
HOME = Path("/home") / USER
INSTALLED = HOME / ".local" / "share" / "dunekit"


def debian_mirror() -> str:
    """The Debian mirror this machine's apt uses (not the security archive)."""
    sources = Path("/etc/apt/sources.list.d/debian.sources")
    if sources.exists():
        for address in re.findall(r"^URIs:\s*(\S+)", sources.read_text(), re.M):
            if "security" not in address:
                return address
    listed = Path("/etc/apt/sources.list")
    if listed.exists():
        for address in re.findall(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)", listed.read_text(), re.M):
            if "security" not in address:
                return address
    return "http://deb.debian.org/debian"


def made_system() -> Path:
    """The system's folder, made the first time: debootstrap into a folder beside it, renamed into place once
    whole, so that an interrupted run leaves nothing that counts as made. A different list of packages
    makes it anew."""
    system, stamp = SYSTEMS / SUITE, SYSTEMS / f"{SUITE}.packages"
    wanted = ",".join(PACKAGES) + "\n"
    if system.is_dir() and stamp.exists() and stamp.read_text() == wanted:
        return system
    partial = SYSTEMS / f"{SUITE}.partial"
    for folder in (partial, system):
        if folder.exists():
            shutil.rmtree(folder)
    SYSTEMS.mkdir(parents=True, exist_ok=True)
    done = subprocess.run(["debootstrap", "--variant=minbase", f"--include={','.join(PACKAGES)}", SUITE, str(partial),
                           debian_mirror()], capture_output=True, text=True)
    if done.returncode != 0:
        log = partial / "debootstrap" / "debootstrap.log"
        raise RuntimeError(f"debootstrap failed: {done.stdout[-3000:]}{done.stderr[-3000:]}"
                           + (log.read_text(errors="replace")[-3000:] if log.exists() else ""))
    # The packages as downloaded are not needed again.
    for archive in (partial / "var" / "cache" / "apt" / "archives").glob("*.deb"):
        archive.unlink()
    partial.rename(system)
    stamp.write_text(wanted)
    return system


def own_mount_namespace() -> None:
    """Mounts of this process and its children alone, gone with it however it ends."""
    clone_newns = 0x00020000
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(clone_newns) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


class System:
    """The made system seen through an overlay of its own (changes go to a scratch folder), with /proc, a
    fresh /dev/shm and the X server's socket folder, and a normal user. A context manager."""

    def __init__(self, lower: Path):
        self.lower = lower
        self.scratch = Path(tempfile.mkdtemp(prefix="overlay-", dir=SYSTEMS))
        self.root = self.scratch / "root"
        self.mounts: list[Path] = []

    def __enter__(self) -> "System":
        upper, work = self.scratch / "upper", self.scratch / "work"
        for folder in (upper, work, self.root):
            folder.mkdir()
        self.mount(["-t", "overlay", "overlay", "-o", f"lowerdir={self.lower},upperdir={upper},workdir={work}"],
                   self.root)
        self.mount(["-t", "proc", "proc"], self.root / "proc")
        self.mount(["-t", "tmpfs", "-o", "mode=1777", "tmpfs"], self.root / "dev" / "shm")
        # The X server's path socket, beside the abstract one that the shared network namespace reaches.
        (self.root / "tmp" / ".X11-unix").mkdir(exist_ok=True)
        self.mount(["--bind", "/tmp/.X11-unix"], self.root / "tmp" / ".X11-unix")
        with open(self.root / "etc" / "passwd", "a") as passwd:
            passwd.write(f"{USER}:x:{UID}:{UID}:Tester:{HOME}:/bin/bash\n")
        with open(self.root / "etc" / "group", "a") as group:
            group.write(f"{USER}:x:{UID}:\n")
        home = self.path(HOME)
        home.mkdir(parents=True)
        os.chown(home, UID, UID)
        home.chmod(0o700)
        runtime = self.path(Path("/tmp") / f"runtime-{USER}")
        runtime.mkdir()
        os.chown(runtime, UID, UID)
        runtime.chmod(0o700)
        return self

    def mount(self, arguments: list[str], target: Path) -> None:
        subprocess.run(["mount", *arguments, str(target)], check=True)
        self.mounts.append(target)

    def __exit__(self, *_exc) -> None:
        for target in reversed(self.mounts):
            subprocess.run(["umount", "-l", str(target)], check=False)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def path(self, inside: Path) -> Path:
        """Where a path of the system lies on this machine."""
        return self.root / inside.relative_to("/")

    def as_root(self, *command: str) -> subprocess.CompletedProcess:
        return subprocess.run(["chroot", str(self.root), *command], capture_output=True, text=True,
                              env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8"})

    def user_command(self, *command: str, cwd: Path = HOME) -> list[str]:
        """A command as the user runs it there, in the environment of a desktop session."""
        return ["chroot", f"--userspec={UID}:{UID}", f"--groups={UID}", str(self.root), "/usr/bin/env", "-i",
                "-C", str(cwd), f"HOME={HOME}", f"USER={USER}", f"LOGNAME={USER}", "PATH=/usr/bin:/bin",
                "LANG=C.UTF-8", f"DISPLAY={os.environ['DISPLAY']}", f"XDG_RUNTIME_DIR=/tmp/runtime-{USER}",
                *command]

    def as_user(self, *command: str) -> subprocess.CompletedProcess:
        return subprocess.run(self.user_command(*command), capture_output=True, text=True, timeout=300)

    def unpack_archive(self) -> Path:
        """The archive scripts/package-linux makes of the development build, downloaded and unpacked by the
        user; returns install.sh's path there."""
        with tempfile.TemporaryDirectory() as out:
            made = subprocess.run([str(PACKAGE), "--executable", str(BIN), "--out", out, "--allow-test-key"],
                                  check=True, capture_output=True, text=True)
            archive = Path(made.stdout.strip())
            downloads = self.path(HOME / "Downloads")
            downloads.mkdir()
            shutil.copy2(archive, downloads / archive.name)
            os.chown(downloads, UID, UID)
            os.chown(downloads / archive.name, UID, UID)
        unpacked = self.as_user("tar", "-xzf", str(HOME / "Downloads" / archive.name), "-C", str(HOME / "Downloads"))
        if unpacked.returncode != 0:
            raise RuntimeError(unpacked.stderr)
        name = archive.name.removesuffix("-linux-x86_64.tar.gz")
        return HOME / "Downloads" / name / "install.sh"


class InstalledThere(Launcher):
    """The launcher that install.sh put into the user's data folder there, started as its menu entry does."""

    def __init__(self, system: System):
        super().__init__()
        self.system = system
        self.dir = self.working_dir = system.path(INSTALLED)
        self.exe = self.dir / "dunekit"

    def start(self, command: list[str] | None = None) -> "InstalledThere":
        # chroot and env replace themselves with the launcher: the process started is the launcher.
        super().start(command or self.system.user_command(str(INSTALLED / "dunekit"), cwd=INSTALLED))
        return self

    def log_lines(self) -> list[str]:
        log = self.dir / "dunekit-update.log"
        return log.read_text().splitlines() if log.exists() else []


def wait_until(condition, what, timeout: float = 60) -> None:
    deadline = time.monotonic() + timeout  # a limit for waiting on a busy machine, not a timing
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what() if callable(what) else what)
        time.sleep(0.05)


def setUpModule() -> None:  # noqa: N802 (name fixed by unittest)
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root: debootstrap, chroot and mounts")
    global LOWER
    LOWER = made_system()
    own_mount_namespace()
    ensure_display()


class Trixie(unittest.TestCase):
    def test_the_archive_installs_reaches_the_launcher_and_updates_itself_through_the_window(self):
        with System(LOWER) as system, tempfile.TemporaryDirectory() as site_folder:
            self.assertEqual(system.as_root("ldd", "--version").returncode, 0)
            script = system.unpack_archive()
            done = system.as_user("bash", str(script), "--allow-test-key")
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(system.path(INSTALLED).stat().st_mode & 0o777, 0o700)
            self.assertEqual(system.path(INSTALLED / "dunekit").read_bytes(), BIN.read_bytes())

            # Nothing newer yet: the splash, then the launcher screen.
            installed = InstalledThere(system)
            try:
                installed.start()
                installed.wait_trace(r'answer get_boot_state \{"ok":\{"mode":"splash","version":"0\.1\.1".*')
                installed.wait_trace(r"answer splash_done .*")
                installed.wait_geometry(installed.window(), 1520, 900)
            finally:
                installed.stop()

            site = Path(site_folder) / "site"
            with update_site.Nginx(site, port=BUILT_IN_SERVER_PORT) as server:
                update_site.publish(site, server.base_url, NEXT_BIN, "0.2.0", "linux")
                installed = InstalledThere(system)
                try:
                    installed.start()
                    with Screen() as screen:
                        photographer = Photographer(installed, screen, "^DuneKIT Update$")
                        notes = photographer.until_still(
                            UPDATE, lambda frame: any(frame.at(240, py) == WHITE for py in range(frame.height)))
                        rows = [py for py in range(notes.height) if notes.at(240, py) == WHITE]
                        photographer.click((240, (rows[0] + rows[-1]) // 2))  # "Installieren & Neustart"
                    self.assertEqual(installed.proc.wait(60), 0)
                    installed.wait_trace(r'answer get_boot_state (\{"ok":\{"mode":"\w+","version":"0\.2\.0".*)',
                                         timeout=60)
                    wait_until(lambda: not (installed.dir / "dunekit.exe.old").exists(),
                               lambda: f"the new version did not prove itself; log {installed.log_lines()}")
                finally:
                    installed.stop()
                asked = server.paths()
            self.assertEqual(installed.exe.read_bytes(), NEXT_BIN.read_bytes())
            self.assertFalse((installed.dir / "dunekit_failed.txt").exists(), installed.log_lines())
            self.assertIn("/linux/version/0.2.0/dunekit.zst", asked)

    def test_without_a_runtime_package_install_sh_names_it_and_writes_nothing(self):
        cases = [
            ("the web view", "libwebkit2gtk-4.1-0", "libwebkit2gtk-4.1.so.0", "apt install libwebkit2gtk-4.1-0"),
            ("libcurl, loaded when the launcher first fetches", "libcurl4t64", "libcurl.so.4", "apt install libcurl4"),
        ]
        for name, package, soname, advice in cases:
            with self.subTest(name), System(LOWER) as system:
                removed = system.as_root("dpkg", "--remove", "--force-depends", package)
                self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
                script = system.unpack_archive()
                before = sorted(str(p) for p in system.path(HOME).rglob("*"))
                done = system.as_user("bash", str(script), "--allow-test-key")
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertRegex(done.stderr, rf"DuneKIT needs libraries this system lacks: .*{re.escape(soname)}")
                self.assertIn(advice, done.stderr)
                self.assertIn("nothing was installed", done.stderr)
                self.assertEqual(sorted(str(p) for p in system.path(HOME).rglob("*")), before,
                                 "a refused install writes nothing")


if __name__ == "__main__":
    if sys.argv[1:] == ["--make-system"]:
        # The system is downloaded outside the tests' network of their own, which reaches no mirror.
        print(f"system: {made_system()}")
        sys.exit(0)
    unittest.main()
