"""The signed download of the real launcher against what a user could do by hand with the same file from the
same local server, in one run, interleaved: `curl -o` of the file and of its signature, then `minisign -V`.
Also `curl -o` of the file alone (no signature check), the CPU time the page's web process spends on the
progress bar during the transfer, the launcher's memory growth, and the signature check's own cost.

The launcher (release build, test key) starts under Xvfb with a "latest.json" that offers a newer version
at a local address, so its update screen downloads the file as a user's would. The server notes when a
request arrives. The launcher's download runs from its request for the file until it reports the checked
file (the progress event of 100 % that precedes "update-ready", traced on the same monotonic clock); the
baseline from curl's request for the file until minisign has verified it.

Usage: python3 bench/download.py [MiB=256] [runs=5]   (builds build/bench-release first)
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
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from processes import cpu_seconds, descendants, name_of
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


@dataclass
class LauncherRun:
    seconds: float        # request for the file to the checked file
    rss_growth_kib: int   # the launcher's own process, request to last byte
    web_cpu_s: float      # the page's web process during the same span
    ui_cpu_s: float       # the launcher's own process (its download thread included)


def run_launcher(server: FileServer, size: int) -> LauncherRun:
    from harness import Launcher  # needs DUNEKIT_BIN set first

    manifest = {"version": "0.2.0", "date": "", "notes": [], "download_url": server.url}
    since = len(server.arrivals)
    with Launcher({"updater.json": "{}", "latest.json": json.dumps(manifest)}) as launcher:
        pid = launcher.proc.pid
        start = server.wait_for("/dunekit.exe", since, timeout=60)
        web = [child for child in descendants(pid) if name_of(child) == "WebKitWebProces"]
        web_cpu_before = sum(cpu_seconds(child) for child in web)
        ui_cpu_before = cpu_seconds(pid)
        baseline = rss_kib(pid)
        peak = baseline
        done = threading.Event()

        def sample() -> None:
            nonlocal peak
            while not done.is_set():
                peak = max(peak, rss_kib(pid))
                time.sleep(0.01)

        sampler = threading.Thread(target=sample)
        sampler.start()
        ready_ms, _ = launcher.wait_trace(r"emit update-ready .*", timeout=300)
        web_cpu = sum(cpu_seconds(child) for child in web) - web_cpu_before
        ui_cpu = cpu_seconds(pid) - ui_cpu_before
        done.set()
        sampler.join()
        # The last progress event before "update-ready" is the one sent once the file has passed the check.
        checked_ms = max(stamp for stamp, text in launcher.trace
                         if text.startswith("emit update-progress ") and stamp <= ready_ms)
        written = (launcher.dir / "dunekit_update.exe").stat().st_size
        if written != size:
            raise RuntimeError(f"the launcher wrote {written} of {size} bytes")
        # The CPU figures include the 900 ms pause before "update-ready", in which nothing runs.
        return LauncherRun(checked_ms / 1000 - start, peak - baseline, web_cpu, ui_cpu)


def run_curl(server: FileServer, folder: Path, check: bool) -> float:
    """Seconds from curl's request for the file until it is on disk, or, with `check`, until its signature
    has been fetched and minisign has verified it."""
    since = len(server.arrivals)
    target = folder / "curl-download"
    signature = folder / "curl-download.minisig"
    subprocess.run(["curl", "-s", "-S", "-o", str(target), server.url], check=True)
    if check:
        subprocess.run(["curl", "-s", "-S", "-o", str(signature), server.url + ".minisig"], check=True)
        subprocess.run(["minisign", "-V", "-q", "-P", TEST_PUBLIC_KEY, "-m", str(target), "-x", str(signature)],
                       check=True, stdout=subprocess.DEVNULL)
    end = time.monotonic()
    seconds = end - server.wait_for("/dunekit.exe", since)
    target.unlink()
    signature.unlink(missing_ok=True)
    return seconds


def main() -> None:
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 256
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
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

        launcher_runs: list[LauncherRun] = []
        checked_s, curl_s = [], []
        for _ in range(runs):
            checked_s.append(run_curl(server, folder, check=True))
            launcher_runs.append(run_launcher(server, size))
            curl_s.append(run_curl(server, folder, check=False))

        verify = subprocess.run([str(BIN / "dunekit_verify_bench"), str(release), str(signature),
                                 TEST_PUBLIC_KEY, "0.2.0"],
                                check=True, capture_output=True, text=True).stdout.strip()

    launcher_s = statistics.median(run.seconds for run in launcher_runs)
    baseline_s = statistics.median(checked_s)
    alone_s = statistics.median(curl_s)
    pairwise = statistics.median(b / run.seconds for b, run in zip(checked_s, launcher_runs))
    growth = [run.rss_growth_kib for run in launcher_runs]
    print(f"signed download of {mib} MiB with an announced length on 127.0.0.1, median of {runs} interleaved runs:")
    print(f"  launcher {launcher_s * 1000:.0f} ms, curl -o file and signature + minisign -V {baseline_s * 1000:.0f} ms, "
          f"ratio as throughput {baseline_s / launcher_s:.2f} (pairwise {pairwise:.2f}; goal >= 0.95)")
    print(f"  against curl -o of the file alone ({alone_s * 1000:.0f} ms, no check): {alone_s / launcher_s:.2f}")
    print(f"  CPU during the launcher's download: web process "
          f"{statistics.median(run.web_cpu_s for run in launcher_runs):.2f} s, launcher process "
          f"{statistics.median(run.ui_cpu_s for run in launcher_runs):.2f} s (median)")
    print(f"  launcher RSS growth during the transfer: max {max(growth)} KiB, runs {growth} (goal < 1024 KiB)")
    print(f"  signature check on the same file: {verify}")


if __name__ == "__main__":
    main()
