"""How long the update check holds up start-up, in the release build: the setup hook's duration (from the
launcher's own trace) with the updater switched off, with a local "latest.json", against a manifest server on
127.0.0.1 (the manifest and its signature, made with the test key), and against a refused port on both
schemes; and the first get_boot_state after process start. Median of N runs each, printed with the ratio to
the switched-off baseline measured in the same run, and the check against the server side by side with a plain
`curl` GET of the same manifest and its signature followed by `minisign -V`.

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
from update_server import ManifestServer  # noqa: E402

MANIFEST = json.dumps({"version": "0.2.0", "date": "2026-12-01", "notes": ["Neu"]})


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


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    build_release()
    with ManifestServer(MANIFEST) as server:
        curl = [curl_ms(server.url()) for _ in range(runs)]
        refused = "http://127.0.0.1:1/update/load/lastversion"
        situations = {
            "switched off": {"updater.json": json.dumps({"enabled": False})},
            "local latest.json": {"updater.json": json.dumps({"manifest_url": refused}), "latest.json": MANIFEST},
            "server on 127.0.0.1": {"updater.json": json.dumps({"manifest_url": server.url()})},
            "refused on both schemes": {"updater.json": json.dumps({"manifest_url": refused})},
        }
        results = {name: [measure(files) for _ in range(runs)] for name, files in situations.items()}
    base_setup = statistics.median(setup for setup, _ in results["switched off"])
    base_boot = statistics.median(boot for _, boot in results["switched off"])
    print(f"runs={runs}, medians (setup hook; first get_boot_state after process start):")
    for name, samples in results.items():
        setup = statistics.median(s for s, _ in samples)
        boot = statistics.median(b for _, b in samples)
        print(f"  {name:24} setup {setup:5.0f} ms (+{setup - base_setup:.0f})   "
              f"first command {boot:5.0f} ms (x{boot / base_boot:.2f})")
    server_setup = statistics.median(s for s, _ in results["server on 127.0.0.1"])
    print(f"  check against the server {server_setup:.0f} ms vs curl GET of the manifest and its signature + "
          f"minisign -V {statistics.median(curl):.0f} ms (whole processes): "
          f"ratio {server_setup / statistics.median(curl):.2f}")


if __name__ == "__main__":
    main()
