#!/usr/bin/env bash
# The builds of scripts/test after the development build, one after the other, for scripts/test to start in
# the background (niced) while its first tests run: the release build of the benchmarks, the AddressSanitizer
# build, the Windows build, the release command's site (tests/release_site.py) and the ThreadSanitizer build. Each writes build/test-logs/<name>.log and, when done, <name>.result ("ok <seconds>"
# or "FAILED <seconds>"), which scripts/test waits for before the steps that need that build.
# usage: scripts/test_builds.sh [--windows]
set -uo pipefail
cd "$(dirname "$0")/.."
logs=build/test-logs
mkdir -p "$logs"

build() { # name command...
  local name=$1 started=$SECONDS result
  shift
  if "$@" >"$logs/$name.log" 2>&1; then result=ok; else result=FAILED; fi
  echo "$result $((SECONDS - started))" >"$logs/$name.result.tmp"
  mv "$logs/$name.result.tmp" "$logs/$name.result"
}

build bench-release bash -c 'python3 -c "import sys; sys.path.insert(0, \"bench\"); import release_build; release_build.build_release(); release_build.build_windows_release()" &&
  cmake --build build/bench-release -j2 --target dunekit_noblur dunekit_plain'
build asan-build bash -c 'cmake --preset asan >/dev/null && cmake --build --preset asan'
# Windows before the thread sanitizer's: its tests run beside the AddressSanitizer desktop tests, the thread
# sanitizer's only after them.
if [ "${1:-}" = "--windows" ]; then
  build windows-build bash -c '{ [ -f build/windows-cross/build.ninja ] || cmake --preset windows-cross >/dev/null; } &&
    cmake --build --preset windows-cross'
  # The whole release as scripts/release makes it (both release builds from clean folders, signed, published
  # and packed), once for the desktop and the Windows tests of the release command.
  build release-site python3 tests/release_site.py build/release-test
fi
build tsan-build bash -c 'cmake --preset tsan >/dev/null && cmake --build --preset tsan'

