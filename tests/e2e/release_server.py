"""A release on a local update server for the desktop tests: the manifest, the new executable and their
minisign signatures, made with Debian's minisign tool and the test key as a publisher makes them."""

from __future__ import annotations

import errno
import gzip
import os
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable

KEYS = Path(__file__).resolve().parents[1] / "keys"
MANIFEST_PATH = "/linux/update/load/lastversion"  # the Linux channel's manifest on the update site
CHANNEL = "linux-x86_64"  # the update channel of the Linux launcher under test


def sign(data: bytes, trusted_comment: str, key: str = "test") -> bytes:
    """The ".minisig" file of `data`, signed with a key of tests/keys."""
    with tempfile.TemporaryDirectory() as scratch:
        file = Path(scratch) / "release"
        file.write_bytes(data)
        subprocess.run(["minisign", "-S", "-s", str(KEYS / f"{key}.key"), "-m", str(file), "-t", trusted_comment],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        return (Path(scratch) / "release.minisig").read_bytes()


def sign_manifest(data: bytes, published: int | None = None, key: str = "test", channel: str = CHANNEL,
                  product: str = "dunekit") -> bytes:
    """The ".minisig" file of a manifest as scripts/publish signs it: the trusted comment names the product, the
    channel and the time of publishing (now, unless given)."""
    return sign(data, f"manifest {product} {channel} {int(time.time()) if published is None else published}", key)


def program_of_client(client_port: int, server_port: int) -> str:
    """The executable of the local process that holds the client end of a connection to this server."""
    wanted = f":{client_port:04X} 0100007F:{server_port:04X} "
    inode = ""
    for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        # A closed connection of the same ports waiting out its time has no socket (inode 0).
        if f"{fields[1]} {fields[2]} ".endswith(wanted) and fields[9] != "0":
            inode = fields[9]
            break
    if not inode:
        return ""
    for process in Path("/proc").iterdir():
        if not process.name.isdigit():
            continue
        try:
            fds = list((process / "fd").iterdir())
        except OSError:
            continue
        for fd in fds:
            # A starting launcher opens and closes files all the time: one that closed while its folder was
            # read is skipped, not the rest of its files (its connection among them: it got 404).
            try:
                if os.readlink(fd) == f"socket:[{inode}]":
                    return os.readlink(process / "exe").removesuffix(" (deleted)")
            except OSError:
                continue
    return ""


class QuietServer(ThreadingHTTPServer):
    """A client that goes away mid-answer (as the launcher does after an error) is no error of the server."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionError, BrokenPipeError)):
            super().handle_error(request, client_address)


class ReleaseServer:
    """Serves the manifest (once set) with its signature, "/dunekit.exe" and "/dunekit.exe.minisig" on
    127.0.0.1. What is None answers 404. With `vanish` the executable's answer announces its whole length, sends half of it and the
    server closes the connection, as a server that goes away would."""

    def __init__(self, executable: bytes | None, signature: bytes | None, vanish: bool = False, port: int = 0,
                 serves: Callable[[str], bool] | None = None, cut_before_head: tuple[str, ...] = (),
                 gzip_with_its_length: bool = False):
        """`port`: a fixed port (the built-in update server of a test build is 127.0.0.1:8765); while
        another test holds it, binding is retried for a while. `serves`: given the path of the program that
        asks, whether it gets answers; others (launchers of other tests on this machine that ask the
        built-in server) get 404 and are not counted in `requests`. `cut_before_head`: paths whose first
        request loses its connection before a byte of the answer. `gzip_with_its_length`: the executable
        gzip-encoded for a client that asks for it, announced with the encoded length, as some servers do."""
        cuts_left = set(cut_before_head)
        self._manifest: bytes | None = None
        self.manifest_signature: bytes | None = None
        self.requests: list[str] = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (name fixed by http.server)
                if serves and not serves(program_of_client(self.client_address[1], self.server.server_address[1])):
                    self.send_error(404)
                    return
                outer.requests.append(self.path)
                body = {MANIFEST_PATH: outer.manifest, MANIFEST_PATH + ".minisig": outer.manifest_signature,
                        "/dunekit.exe": executable, "/dunekit.exe.minisig": signature}.get(self.path)
                if self.path in cuts_left:
                    cuts_left.discard(self.path)
                    self.close_connection = True
                    return
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                if (gzip_with_its_length and self.path == "/dunekit.exe"
                        and "gzip" in self.headers.get("Accept-Encoding", "")):
                    body = gzip.compress(body)
                    self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if vanish and self.path == "/dunekit.exe":
                    self.wfile.write(body[: len(body) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.wfile.write(body)

            def log_message(self, *_args):
                pass

        deadline = time.monotonic() + 120  # a limit for waiting on another test, not a timing
        while True:
            try:
                self._server = QuietServer(("127.0.0.1", port), Handler)
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def manifest(self) -> bytes | None:
        return self._manifest

    @manifest.setter
    def manifest(self, data: bytes | None) -> None:
        """Sets the manifest, signed by the publisher now."""
        self._manifest = data
        self.manifest_signature = None if data is None else sign_manifest(data)

    def _base(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    @property
    def url(self) -> str:
        return self._base() + "/dunekit.exe"

    @property
    def manifest_url(self) -> str:
        return self._base() + MANIFEST_PATH

    def __enter__(self) -> "ReleaseServer":
        self._thread.start()
        return self

    def __exit__(self, *_exc) -> None:
        self._server.shutdown()
        self._server.server_close()
