"""How long the update check holds up start-up, in the release build: the setup hook's duration (from the
launcher's own trace) with the updater switched off, with a local "latest.json", against a manifest server on
127.0.0.1 (the manifest and its signature, made with the test key), and against a refused port on both
schemes; and the first get_boot_state after process start. Median of N runs each, printed with the ratio to
the switched-off baseline measured in the same run, and the check against the server side by side with a plain
`curl` GET of the same manifest and its signature followed by `minisign -V`, run by run (curl, then the
launcher), the goal's ratio the median of the pairs.

Against the server the check is measured twice: as at most starts, where the install has seen this manifest
before, and as at the first start after a publishing, where the install keeps the newer publishing time in
"dunekit_manifest_time.txt" (written whole and flushed to the disk: an fsync, 0.5 to 3 ms here and 30 ms when
the disk is busy, that the floor does not do).

Where the check's time went, and what was done (measured in the launcher and in small programs beside it):
loading libcurl took 14 ms of the 23 in the process, against 5 ms in a process of its own: each of the twelve
thousand symbol references of libcurl and the libraries it brings was first looked up in the 169 libraries GTK
and WebKitGTK had loaded. It now looks them up in libcurl's own dependencies first (RTLD_DEEPBIND): 4 ms. The
global initialisation (OpenSSL reading its configuration) is 0.7 ms, as in curl. Each of the two requests costs
about 1 ms against this server (HTTP/1.0: a connection each, for curl too). The update log opening and closing
its file for each of its nine lines costs 5 us a line against 1.2 us for a write to a file kept open: 0.04 ms
of the check. What remains beside the work is the hop of the result to the main loop (about 1 ms while the
first frame is drawn).

Since the launcher follows the system's proxy settings, its check asks GIO's proxy resolver first, which
curl never does: on Debian 12 that resolver is libproxy's, which loads its script runner and with it a second
JavaScriptCore, twice (9 to 13 ms of the check). Loading it (and libcurl) on a thread of its own at the
process's start took the check to 5 ms, but the start to the first page command from 302 to 313 ms, measured
side by side: the loads hold the loader's lock the window's own loading waits for. So the check pays it, and a
second floor is printed beside the first: curl and minisign and the same proxy lookup as a process of its own
(bench/proxy_lookup.cpp), the work the check does.

Usage: python3 bench/update_check.py [runs]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from release_build import BIN, ROOT, TEST_PUBLIC_KEY, build_release

os.environ["DUNEKIT_BIN"] = str(BIN / "dunekit")
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Launcher  # noqa: E402
from release_server import sign_manifest  # noqa: E402
from update_server import ManifestServer  # noqa: E402

MANIFEST = json.dumps({"version": "0.2.0", "date": "2026-12-01", "notes": ["Neu"]})
PUBLISHED = int(time.time())


def measure(files: dict[str, str]) -> tuple[int, int]:
    with Launcher(files) as launcher:
        start_ms, _ = launcher.wait_trace(r"setup-start")
        done_ms, _ = launcher.wait_trace(r"setup-done")
        boot_ms, _ = launcher.wait_trace(r"arrive get_boot_state")
        return done_ms - start_ms, boot_ms - launcher.started_ms


def curl_ms(url: str) -> float:
    """One curl for the manifest and its signature, then minisign's check of the two."""
    with tempfile.TemporaryDirectory() as scratch:
        manifest = Path(scratch) / "manifest"
        start = time.monotonic()
        subprocess.run(["curl", "-s", "-S", "--noproxy", "*", "-o", str(manifest), url,
                        "-o", f"{manifest}.minisig", f"{url}.minisig"], check=True)
        subprocess.run(["minisign", "-V", "-q", "-P", TEST_PUBLIC_KEY, "-m", str(manifest)], check=True)
        return (time.monotonic() - start) * 1000


def proxy_lookup_ms(url: str) -> float:
    """The system's proxy lookup for the manifest and its signature, as a process of its own."""
    start = time.monotonic()
    subprocess.run([str(BIN / "dunekit_proxy_lookup_bench"), url, f"{url}.minisig"], check=True,
                   stdout=subprocess.DEVNULL)
    return (time.monotonic() - start) * 1000


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    build_release()
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
    signature = sign_manifest(MANIFEST.encode(), published=PUBLISHED)
    with ManifestServer(MANIFEST, signature=signature) as server:
        refused = "http://127.0.0.1:1/update/load/lastversion"
        asking = {"updater.json": json.dumps({"manifest_url": server.url()})}
        situations = {
            "switched off": {"updater.json": json.dumps({"enabled": False})},
            "local latest.json": {"updater.json": json.dumps({"manifest_url": refused}), "latest.json": MANIFEST},
            "server, manifest seen": {**asking, "dunekit_manifest_time.txt": f"{PUBLISHED}\n"},
            "server, newer manifest": asking,
            "refused on both schemes": {"updater.json": json.dumps({"manifest_url": refused})},
        }
        results: dict[str, list[tuple[int, int]]] = {name: [] for name in situations}
        curl: list[float] = []
        lookup: list[float] = []
        for _ in range(runs):  # interleaved, so that a change of the machine's load meets every situation
            curl.append(curl_ms(server.url()))
            lookup.append(proxy_lookup_ms(server.url()))
            for name, files in situations.items():
                results[name].append(measure(files))
    base_setup = statistics.median(setup for setup, _ in results["switched off"])
    base_boot = statistics.median(boot for _, boot in results["switched off"])
    print(f"runs={runs}, medians (setup hook; first get_boot_state after process start):")
    for name, samples in results.items():
        setup = statistics.median(s for s, _ in samples)
        boot = statistics.median(b for _, b in samples)
        print(f"  {name:24} setup {setup:5.0f} ms (+{setup - base_setup:.0f})   "
              f"first command {boot:5.0f} ms (x{boot / base_boot:.2f})")
    for name in ("server, manifest seen", "server, newer manifest"):
        setups = [setup for setup, _ in results[name]]
        pairs = statistics.median(setup / floor for setup, floor in zip(setups, curl))
        goal = " (goal <= 1.0)" if name == "server, manifest seen" else ""
        print(f"  check against the server ({name.removeprefix('server, ')}) {statistics.median(setups):.0f} ms "
              f"vs curl GET of the manifest and its signature + minisign -V {statistics.median(curl):.0f} ms "
              f"(whole processes): ratio {pairs:.2f}{goal}")
    setups = [setup for setup, _ in results["server, manifest seen"]]
    with_lookup = [c + p for c, p in zip(curl, lookup)]
    pairs = statistics.median(setup / floor for setup, floor in zip(setups, with_lookup))
    print(f"  check against the server (manifest seen) vs the same + the system's proxy lookup as a process "
          f"of its own {statistics.median(lookup):.0f} ms = {statistics.median(with_lookup):.0f} ms: ratio {pairs:.2f}")


if __name__ == "__main__":
    main()
