"""Sizes as users download them: the stripped release executable and the libraries it needs of the system, and
each file of the page as built and as compressed with zstd into the executable (read from the embedder's
generated source, which ui/CMakeLists.txt names after the page's library target); beside it the stripped
Windows release executable and the loader DLL shipped with it, when the Windows release build
(build/windows-release) exists, or a line that says it does not.

Usage: python3 bench/sizes.py
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from release_build import BIN, BUILD, build_release, build_windows_release


def main() -> None:
    build_release()
    with tempfile.TemporaryDirectory() as scratch:
        stripped = Path(scratch) / "dunekit"
        shutil.copyfile(BIN / "dunekit", stripped)
        subprocess.run(["strip", str(stripped)], check=True)
        # Dropping unused sections must leave the line that publishing and installing read.
        if b"\ndunekit-release version=" not in b"\n" + stripped.read_bytes().replace(b"\0", b"\n"):
            sys.exit("sizes: the stripped release executable has lost its dunekit-release line")
        print(f"stripped release executable: {stripped.stat().st_size:,} bytes")
        # What the dynamic loader must find on the user's system before main (libcurl comes later, on demand).
        dynamic = subprocess.run(["readelf", "--dynamic", str(stripped)], check=True, capture_output=True,
                                 text=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        if not needed:
            sys.exit("sizes: no NEEDED entry read from the release executable")
        print(f"libraries the release executable needs: {', '.join(needed)}")
    windows = build_windows_release()  # the windows-release preset strips it
    if windows:
        loader = windows.with_name("WebView2Loader.dll")
        shipped = f", WebView2Loader.dll beside it {loader.stat().st_size:,}" if loader.exists() else ""
        print(f"stripped Windows release executable: {windows.stat().st_size:,} bytes{shipped}")
    else:
        print("stripped Windows release executable: not built (no mingw-w64 or no WebView2 SDK)")
    embedded = (BUILD / "ui" / "dunekit_page.cpp").read_text(encoding="utf-8")
    files = re.findall(r"^// (/\S+): (\d+) bytes, (\d+) compressed$", embedded, re.M)
    if not files:
        # The embedder's comment lines changed shape: no figure at all is a broken benchmark, not a small page.
        sys.exit("sizes: no page file found in the embedded page's generated source")
    for path, raw, compressed in files:
        print(f"page file {path}: {int(raw):,} bytes, {int(compressed):,} with zstd")


if __name__ == "__main__":
    main()
