"""One update site as a publisher makes and serves it, for the tests of both platforms: scripts/publish signs
a release with the test key into its platform's channel of a folder, and Debian's nginx serves that folder
as it is on 127.0.0.1, noting each path it was asked for.

Shared by the desktop tests (tests/e2e) and the Windows tests under Wine (tests/win): each suite publishes
its own platform's real newer build, and the other platform's channel beside it, so that a launcher that
asked the other channel would be offered that release instead.
"""

from __future__ import annotations

import socket
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PUBLISH = ROOT / "scripts" / "publish"
TEST_KEY = ROOT / "tests" / "keys" / "test.key"
NGINX = "/usr/sbin/nginx"  # Debian's place, which a plain user's PATH may lack


def publish_result(site: Path, base_url: str, executable: Path, version: str, platform: str,
                   notes: str = "Neue Bibliothek\nSchnellerer Start\n", key: Path = TEST_KEY,
                   extra: tuple[str, ...] = ()) -> subprocess.CompletedProcess:
    """Runs scripts/publish for `executable` as `version` into the platform's channel of `site`, signed with
    `key` (the test key by default), and returns how it ended."""
    with tempfile.TemporaryDirectory() as scratch:
        notes_file = Path(scratch) / "notes.txt"
        notes_file.write_text(notes, encoding="utf-8")
        return subprocess.run([str(PUBLISH), "--version", version, "--executable", str(executable), "--notes",
                               str(notes_file), "--base-url", base_url, "--key", str(key), "--out", str(site),
                               "--platform", platform, "--allow-test-key", *extra],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)


def publish(site: Path, base_url: str, executable: Path, version: str, platform: str,
            notes: str = "Neue Bibliothek\nSchnellerer Start\n", key: Path = TEST_KEY,
            extra: tuple[str, ...] = ()) -> None:
    """Publishes `executable` as `version` into the platform's channel of `site`, signed with `key`."""
    done = publish_result(site, base_url, executable, version, platform, notes, key, extra)
    if done.returncode != 0:
        raise RuntimeError(f"publish {platform} {version}: {done.stderr}")


def other_platform_program(folder: Path, platform: str, version: str) -> Path:
    """A program of the other platform as far as publishing reads one: its format's first bytes and the
    "dunekit-release" line that names its version, the test key and its channel. A launcher that asked the
    other channel would be offered it (and its program-format check would refuse it)."""
    key = next(line for line in TEST_KEY.with_suffix(".pub").read_text().splitlines() if line.startswith("RW"))
    start, channel = {"windows": (b"MZ", "windows-x86_64"), "linux": (b"\x7fELF", "linux-x86_64")}[platform]
    program = folder / f"other-{platform}-{version}"
    program.write_bytes(start + bytes(4096) + f"dunekit-release version={version} key={key} channel={channel}\n"
                        .encode())
    return program


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _accepts_connections(port: int) -> bool:
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Nginx:
    """nginx serving `root` as it is on 127.0.0.1 (`port`, or a free one), with a configuration, pid file,
    logs and temporary folders of its own in a scratch folder; no root needed. A context manager."""

    def __init__(self, root: Path, port: int = 0):
        self.root = root
        self.port = port or free_port()
        self.scratch = tempfile.TemporaryDirectory(prefix="dunekit-nginx-")
        self.process: subprocess.Popen | None = None

    @property
    def base_url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def __enter__(self) -> "Nginx":
        folder = Path(self.scratch.name)
        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            (folder / kind).mkdir()
        temporary = "\n".join(f"  {kind}_temp_path {folder / kind};" for kind in
                              ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        (folder / "nginx.conf").write_text(f"""daemon off;
master_process off;
worker_processes 1;
pid {folder / 'nginx.pid'};
error_log {folder / 'error.log'} warn;
events {{ worker_connections 64; }}
http {{
  log_format paths '$uri';
{temporary}
  access_log {folder / 'access.log'} paths;
  types {{ application/json json; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.root};
  }}
}}
""")
        self.process = subprocess.Popen([NGINX, "-p", str(folder), "-c", str(folder / "nginx.conf"), "-e",
                                         str(folder / "error.log")], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20  # a bound for a busy machine, not a timing
        while not _accepts_connections(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                raise RuntimeError(f"nginx did not start on port {self.port}: {self.error_log()}")
            time.sleep(0.02)
        return self

    def __exit__(self, *_exc) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)
        self.scratch.cleanup()

    def error_log(self) -> str:
        log = Path(self.scratch.name) / "error.log"
        return log.read_text(errors="replace") if log.exists() else ""

    def paths(self) -> list[str]:
        """The paths asked for so far, in order (nginx writes each line once the answer is sent)."""
        log = Path(self.scratch.name) / "access.log"
        return log.read_text().splitlines() if log.exists() else []
