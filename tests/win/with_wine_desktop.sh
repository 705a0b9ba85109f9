#!/usr/bin/env bash
# Runs a Windows test program under Wine on a private X server, where Wine draws its windows, in a prefix
# of its own (WINEPREFIX) whose screen resolution is <dpi> (96: scale 1, 144: scale 1.5). The prefix's
# processes end with the program, before the X server goes, and the prefix's server has ended before this
# script does: the next test in the same prefix must not meet a server still going down.
# usage: with_wine_desktop.sh <wine> <dpi> <program.exe> [arguments]
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
wine=$1 dpi=$2
shift 2

# Runs a preparing Wine command and shows its output only when it fails, with what it was.
quietly() {
  local output
  if ! output=$("$@" 2>&1); then
    echo "with_wine_desktop.sh: failed in $WINEPREFIX: $*" >&2
    echo "$output" >&2
    return 1
  fi
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  quietly wineboot --init
  wineserver -w
fi
quietly "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
quietly "$wine" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f
wineserver -w
# "wineserver -k" only asks the server to end; "-w" then waits until it has.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  sh -c '"$0" "$@"; status=$?; wineserver -k || true; wineserver -w || true; exit $status' "$wine" "$@"
