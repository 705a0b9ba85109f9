"""A release on a local update server for the desktop tests: the new executable and its minisign
signature, made with Debian's minisign tool and the test key, as a publisher makes them."""

from __future__ import annotations

import subprocess
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

KEYS = Path(__file__).resolve().parents[1] / "keys"


def sign(data: bytes, trusted_comment: str, key: str = "test") -> bytes:
    """The ".minisig" file of `data`, signed with a key of tests/keys."""
    with tempfile.TemporaryDirectory() as scratch:
        file = Path(scratch) / "release"
        file.write_bytes(data)
        subprocess.run(["minisign", "-S", "-s", str(KEYS / f"{key}.key"), "-m", str(file), "-t", trusted_comment],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        return (Path(scratch) / "release.minisig").read_bytes()


class ReleaseServer:
    """Serves "/dunekit.exe" and "/dunekit.exe.minisig" on 127.0.0.1; other paths answer 404."""

    def __init__(self, executable: bytes, signature: bytes | None):
        files = {"/dunekit.exe": executable}
        if signature is not None:
            files["/dunekit.exe.minisig"] = signature
        self.requests: list[str] = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (name fixed by http.server)
                outer.requests.append(self.path)
                body = files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_args):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}/dunekit.exe"

    def __enter__(self) -> "ReleaseServer":
        self._thread.start()
        return self

    def __exit__(self, *_exc) -> None:
        self._server.shutdown()
        self._server.server_close()
