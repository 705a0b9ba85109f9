#!/usr/bin/env python3
"""Runs a command (a Windows test under Wine) while real test servers answer on 127.0.0.1, and passes their
addresses in the environment: DUNEKIT_TEST_HTTP (plain HTTP), DUNEKIT_TEST_UNTRUSTED_TLS (HTTPS with a
certificate nobody trusts) and DUNEKIT_TEST_REFUSED (a port where connections are refused). Release files
are signed here with minisign and the test key, as a publisher signs them. With --site-release, also
DUNEKIT_TEST_SITE: nginx serving a folder that scripts/publish made, that program as release 0.2.0 of the
Windows channel and a Linux program as 0.3.0 in the Linux channel beside it.

usage: with_test_servers.py --pki DIR --keys DIR --program EXE [--site-release EXE] -- command [arguments]
"""

import argparse
import contextlib
import gzip
import http.server
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parents[1]))  # last, so that tests/http shadows no module
import update_site  # noqa: E402 (tests/, shared with the desktop tests)

RELEASE = bytes((i * 7 + 3) % 256 for i in range(5000))
OTHER = bytes((i * 11 + 5) % 256 for i in range(5000))
TEXT = "".join(f"line {i}\n" for i in range(20000)).encode()


def sign(folder, keys, name, content, signed_content, comment):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(signed_content)
    subprocess.run(["minisign", "-S", "-s", os.path.join(keys, "test.key"), "-m", path, "-x", path + ".minisig",
                    "-t", comment], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        signature = f.read()
    return {f"/release/{name}": content, f"/release/{name}.minisig": signature}


def patch(folder, base, target):
    """The patch from `base` to `target`, made as publishing makes it."""
    base_path, target_path = os.path.join(folder, "patch-base"), os.path.join(folder, "patch-target")
    for path, content in ((base_path, base), (target_path, target)):
        with open(path, "wb") as f:
            f.write(content)
    return subprocess.run(["zstd", "-q", "-19", "-c", f"--patch-from={base_path}", target_path], check=True,
                          stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = {}
    cut = set()  # the paths whose first request was cut

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if not any(name.lower() == "content-length" for name, _ in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        parts = path.strip("/").split("/")
        if path == "/file":
            self.answer(200, b"x" * 100000, [("X-Build", "42"), ("Content-Type", "application/octet-stream")])
        elif path == "/headers":
            text = f"{self.headers.get('User-Agent', '')}\n{self.headers.get('Accept-Encoding', '')}\n"
            self.answer(200, text.encode())
        elif path == "/text":
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                self.answer(200, gzip.compress(TEXT), [("Content-Encoding", "gzip")])
            else:
                self.answer(200, TEXT)
        elif parts[0] == "bytes":
            self.answer(200, b"a" * int(parts[1]))
        elif path.endswith(".minisig") and (parts[0] == "status" or path in ("/short.minisig",)):
            # The release's signature beside files that fail: the download fetches it first.
            self.answer(200, self.files["/release/dunekit.exe.minisig"])
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"a" * 100)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"a" * 10)
            self.wfile.flush()
            time.sleep(3)
            self.close_connection = True
        elif path == "/drip":  # one byte every 200 ms, for as long as the client listens
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for _ in range(100):
                self.wfile.write(b"1\r\nx\r\n")
                self.wfile.flush()
                time.sleep(0.2)
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/close-before-head":  # the connection ends before a byte of the answer
            self.close_connection = True
        elif path == "/close-in-head":  # ... or part way through its head
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/stall-head":
            time.sleep(3)
            self.close_connection = True
        elif parts[0] == "redirect":
            left = int(parts[1])
            if left == 0:
                self.answer(200, b"arrived")
            else:  # relative references, resolved by the client
                self.answer(302, headers=[("Location", f"../redirect/{left - 1}")])
        elif path == "/redirect-to-404":
            self.answer(302, headers=[("Location", "/status/404")])
        elif parts[0] == "status":
            self.answer(int(parts[1]), b"status body")
        elif path == "/no-location":
            self.answer(302, b"x")
        elif parts[0] in ("cut-once", "cut-in-head-once") and f"/release/{parts[1]}" in self.files:
            # The first request of each such path loses its connection before the head is whole, before its
            # first byte or part way through it; the next gets the release file of that name.
            if path not in self.cut:
                self.cut.add(path)
                if parts[0] == "cut-in-head-once":
                    self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n")
                    self.wfile.flush()
                self.close_connection = True
            else:
                self.answer(200, self.files[f"/release/{parts[1]}"])
        elif path in self.files:
            self.answer(200, self.files[path])
        else:
            self.answer(404, b"not here")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up early (the stall and time-out tests) are expected here.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pki", required=True)
    parser.add_argument("--keys", required=True)
    parser.add_argument("--program", required=True, help="a Windows program to offer as a signed release")
    parser.add_argument("--site-release", type=Path, help="a Windows build of version 0.2.0 to publish on a site")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command

    with tempfile.TemporaryDirectory() as folder:
        files = {}
        files.update(sign(folder, options.keys, "dunekit.exe", RELEASE, RELEASE, "version:0.2.0"))
        files.update(sign(folder, options.keys, "tampered.exe", OTHER, RELEASE, "version:0.2.0"))
        files.update(sign(folder, options.keys, "older.exe", RELEASE, RELEASE, "version:0.1.9"))
        with open(options.program, "rb") as f:
            program = f.read()
        files.update(sign(folder, options.keys, "program.exe", program, program, "version:0.2.0"))
        files["/release/from-other.zst"] = patch(folder, OTHER, RELEASE)
        files["/release/tiny.exe"] = RELEASE[:1023]
        # Signatures whose files fail in other ways: the download fetches the signature first.
        files["/release/tiny.exe.minisig"] = files["/release/missing.exe.minisig"] = files["/release/dunekit.exe.minisig"]
        files["/release/unsigned.exe"] = RELEASE
        # The manifest as publishing signs it for the Windows program, and a forgery beside its signature.
        published = int(time.time())
        manifest = sign(folder, options.keys, "manifest", b'{"version":"0.2.0"}', b'{"version":"0.2.0"}',
                        f"manifest dunekit windows-x86_64 {published}")
        files["/manifest"] = manifest["/release/manifest"]
        files["/manifest.minisig"] = files["/forged-manifest.minisig"] = manifest["/release/manifest.minisig"]
        files["/forged-manifest"] = b'{"version":"9.0.0"}'
        Handler.files = files

        plain = Server(("127.0.0.1", 0), Handler)
        secure = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(options.pki, "untrusted.pem"), os.path.join(options.pki, "untrusted.key"))
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))  # bound, never listening

        environment = dict(os.environ)
        environment["DUNEKIT_TEST_HTTP"] = f"http://127.0.0.1:{serve(plain)}"
        environment["DUNEKIT_TEST_UNTRUSTED_TLS"] = f"https://127.0.0.1:{serve(secure)}"
        environment["DUNEKIT_TEST_PATCH_SIZE"] = str(len(files["/release/from-other.zst"]))
        environment["DUNEKIT_TEST_REFUSED"] = f"http://127.0.0.1:{refused.getsockname()[1]}"
        environment["DUNEKIT_TEST_MANIFEST_PUBLISHED"] = str(published)
        with contextlib.ExitStack() as site_server:
            if options.site_release:
                site = Path(folder) / "site"
                server = site_server.enter_context(update_site.Nginx(site))
                update_site.publish(site, server.base_url, options.site_release, "0.2.0", "windows")
                update_site.publish(site, server.base_url,
                                    update_site.other_platform_program(Path(folder), "linux", "0.3.0"), "0.3.0",
                                    "linux")
                environment["DUNEKIT_TEST_SITE"] = server.base_url
            code = subprocess.run(command, env=environment).returncode
        plain.shutdown()
        secure.shutdown()
        refused.close()
        return code


if __name__ == "__main__":
    sys.exit(main())
