"""A manifest server on 127.0.0.1 for the desktop tests: answers every GET with one fixed body, the signature
when asked for "<path>.minisig", and keeps the paths it was asked for, so a test can also prove that nothing
was asked."""

from __future__ import annotations

import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from release_server import sign_manifest


class ManifestServer:
    """`signature`: what "<path>.minisig" answers; by default the publisher's signature of the body, made now
    with the test key; None answers 404. Both can be changed while the server runs."""

    PUBLISHER = object()

    def __init__(self, body: str = "", content_type: str = "application/json", signature=PUBLISHER):
        self.requests: list[str] = []
        self.body = body
        self.signature: bytes | None = sign_manifest(body.encode()) if signature is self.PUBLISHER else signature
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (name fixed by http.server)
                outer.requests.append(self.path)
                if self.path.endswith(".minisig"):
                    if outer.signature is None:
                        self.send_error(404)
                        return
                    data, kind = outer.signature, "text/plain"
                else:
                    data, kind = outer.body.encode("utf-8"), content_type
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *_args):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def url(self, path: str = "/update/load/lastversion") -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}{path}"

    def __enter__(self) -> "ManifestServer":
        self._thread.start()
        return self

    def __exit__(self, *_exc) -> None:
        self._server.shutdown()
        self._server.server_close()
