#!/usr/bin/env bash
# Makes the Wine prefix of the Windows tests once (WINEPREFIX) and installs the stand-in for the
# "timeout" command, which Wine lacks, into its system folder. The product itself is not changed for Wine.
# usage: prepare_wine_prefix.sh <timeout stand-in .exe>
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
cp "$1" "$WINEPREFIX/drive_c/windows/system32/timeout.exe"
