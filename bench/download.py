"""Download throughput of the real launcher against `curl -o` of the same file from the same local server,
in one run, interleaved; the launcher's memory growth during the transfer; the signature check's cost.

The launcher (release build, test key) starts under Xvfb with a "latest.json" that offers a newer version
at a local address, so its update screen downloads the file as a user's would. The server notes when a
request arrives: the launcher's transfer runs from its request for the file to its request for the
signature, which follows as soon as the last byte is on disk; curl's from its request to its exit.

Usage: python3 bench/download.py [MiB=512] [runs=3]   (builds build/bench-release first)
"""

from __future__ import annotations

import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from release_build import BIN, ROOT, TEST_PUBLIC_KEY, build_release

KEYS = ROOT / "tests" / "keys"


class FileServer:
    """Serves one file and its signature with sendfile, and notes when each request arrives."""

    def __init__(self, release: Path, signature: Path):
        self.arrivals: list[tuple[str, float]] = []
        self.arrived = threading.Condition()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802 (name fixed by http.server)
                with outer.arrived:
                    outer.arrivals.append((self.path, time.monotonic()))
                    outer.arrived.notify_all()
                path = signature if self.path.endswith(".minisig") else release
                size = path.stat().st_size
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(size))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.flush()
                with path.open("rb") as body:
                    self.connection.sendfile(body)

            def log_message(self, *_args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/dunekit.exe"

    def wait_for(self, suffix: str, since: int, timeout: float = 300) -> float:
        """The arrival time of the first request ending in `suffix` among those after index `since`."""
        deadline = time.monotonic() + timeout
        with self.arrived:
            while True:
                for path, at in self.arrivals[since:]:
                    if path.endswith(suffix):
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no request for {suffix}")
                self.arrived.wait(left)


def rss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def run_launcher(server: FileServer, size: int) -> tuple[float, int]:
    """Seconds of the launcher's transfer and its RSS growth in KiB from request to last byte."""
    from harness import Launcher  # needs DUNEKIT_BIN set first

    manifest = {"version": "0.2.0", "date": "", "notes": [], "download_url": server.url}
    since = len(server.arrivals)
    with Launcher({"updater.json": "{}", "latest.json": json.dumps(manifest)}) as launcher:
        start = server.wait_for("/dunekit.exe", since, timeout=60)
        baseline = rss_kib(launcher.proc.pid)
        peak = baseline
        done = threading.Event()

        def sample() -> None:
            nonlocal peak
            while not done.is_set():
                peak = max(peak, rss_kib(launcher.proc.pid))
                time.sleep(0.01)

        sampler = threading.Thread(target=sample)
        sampler.start()
        end = server.wait_for(".minisig", since)
        done.set()
        sampler.join()
        written = (launcher.dir / "dunekit_update.exe").stat().st_size
        if written != size:
            raise RuntimeError(f"the launcher wrote {written} of {size} bytes")
        return end - start, peak - baseline


def run_curl(server: FileServer, folder: Path) -> float:
    since = len(server.arrivals)
    target = folder / "curl-download"
    subprocess.run(["curl", "-s", "-S", "-o", str(target), server.url], check=True)
    end = time.monotonic()
    seconds = end - server.wait_for("/dunekit.exe", since)
    target.unlink()
    return seconds


def main() -> None:
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 512
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    build_release()
    os.environ["DUNEKIT_BIN"] = str(BIN / "dunekit")
    sys.path.insert(0, str(ROOT / "tests" / "e2e"))

    with tempfile.TemporaryDirectory(prefix="dunekit-bench-") as scratch:
        folder = Path(scratch)
        release = folder / "dunekit.exe"
        with release.open("wb") as out:
            chunk = os.urandom(1 << 20)
            for _ in range(mib):
                out.write(chunk)
        size = release.stat().st_size
        subprocess.run(["minisign", "-S", "-s", str(KEYS / "test.key"), "-m", str(release), "-t", "version:0.2.0"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        signature = folder / "dunekit.exe.minisig"
        server = FileServer(release, signature)

        launcher_s, curl_s, growth = [], [], []
        for _ in range(runs):
            curl_s.append(run_curl(server, folder))
            seconds, grown = run_launcher(server, size)
            launcher_s.append(seconds)
            growth.append(grown)

        verify = subprocess.run([str(BIN / "dunekit_verify_bench"), str(release), str(signature),
                                 TEST_PUBLIC_KEY, "0.2.0"],
                                check=True, capture_output=True, text=True).stdout.strip()

    mib_s = lambda seconds: size / (1 << 20) / seconds  # noqa: E731
    launcher_rate = mib_s(statistics.median(launcher_s))
    curl_rate = mib_s(statistics.median(curl_s))
    print(f"download of {mib} MiB with an announced length on 127.0.0.1, median of {runs} interleaved runs:")
    print(f"  launcher {launcher_rate:.0f} MiB/s, curl -o {curl_rate:.0f} MiB/s, "
          f"ratio launcher/curl {launcher_rate / curl_rate:.2f} (goal >= 0.95)")
    print(f"  launcher RSS growth during the transfer: max {max(growth)} KiB, runs {growth} (goal < 1024 KiB)")
    print(f"  signature check on the same file: {verify}")


if __name__ == "__main__":
    main()
