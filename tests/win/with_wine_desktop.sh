#!/usr/bin/env bash
# Runs a Windows test program under Wine on a private X server, where Wine draws its windows, in a prefix
# of its own (WINEPREFIX) whose screen resolution is <dpi> (96: scale 1, 144: scale 1.5). The prefix's
# processes end with the program, before the X server goes.
# usage: with_wine_desktop.sh <wine> <dpi> <program.exe> [arguments]
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
wine=$1 dpi=$2
shift 2
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
"$wine" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wineserver -w
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  sh -c '"$0" "$@"; status=$?; wineserver -k || true; exit $status' "$wine" "$@"
