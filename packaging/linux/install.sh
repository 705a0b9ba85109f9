#!/usr/bin/env bash
# Installs DuneKIT for the current user, without root, from the folder this script lies in (an unpacked
# release archive): the launcher in a folder of its own under the XDG data directory, where it can replace
# itself when it updates, a menu entry that starts it there, and its icons in the hicolor theme. Every file
# written is listed in the install folder, and
#   install.sh --uninstall
# (this folder's copy, or the one the install leaves in its folder) removes exactly those files again, with
# the records the launcher keeps beside itself and what its web view stored for it; its update log stays.
# Before it writes anything, it checks that the system has every library the launcher needs, and names the
# packages that bring what is missing.
#
#   install.sh                   installs the launcher beside this script
#   install.sh --allow-test-key  also installs a build that trusts the test key: for demos only, as anyone
#                                can sign an "update" that such a build installs
#   install.sh --uninstall       removes what an install wrote
# XDG_DATA_HOME decides the place (default ~/.local/share; a relative one is ignored, as the XDG rules say).
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# An XDG base directory counts only as an absolute path.
base_dir() { # value, default
  case "$1" in
    /*) printf '%s' "$1" ;;
    *) printf '%s' "$2" ;;
  esac
}
data_home=$(base_dir "${XDG_DATA_HOME:-}" "$HOME/.local/share")
cache_home=$(base_dir "${XDG_CACHE_HOME:-}" "$HOME/.cache")
app_id=de.velmora.dunekit
install_dir=$data_home/dunekit
manifest=$install_dir/installed-files.txt
# The public halves of the repository's test keys (tests/keys/*.pub). Their secrets are public too, so a
# launcher that trusts one installs whatever anyone signs.
test_keys=(
  RWR0/U9aRFTtmrCyjSi+OE/HQotoeGdTgBQwr4z45WL1+NLpHN4hAODX
  RWTc1iic647sLjx43emqtjVRexmrrnXXUdFzEFlVRZUQsJB1J7/gRfek
  RWSWt2ivXJ4VUkWMKciQVEy7syKi03/iL9YgBY888Jys4urR4nmgN89Z
)

# The launcher's lock on its install (a file only its user can open): held while the install changes, so
# that a launcher that runs, or one that an update is restarting, is not changed under its feet.
lock_install() {
  local lock=$install_dir/dunekit.lock
  [ -f "$lock" ] && [ ! -L "$lock" ] || return 0
  command -v flock >/dev/null || return 0
  exec 9<"$lock"
  if ! flock -n 9; then
    echo "install: DuneKIT runs from $install_dir: close it first" >&2
    exit 1
  fi
}

uninstall() {
  if [ ! -f "$manifest" ]; then
    echo "install: nothing installed under $install_dir" >&2
    exit 1
  fi
  lock_install
  while IFS= read -r path; do
    rm -f -- "$path"
  done <"$manifest"
  rm -f -- "$manifest"
  # What the launcher keeps beside itself while it runs and updates (the README's list of records).
  local record
  for record in rollout_bucket.txt dunekit_trial.txt dunekit_failed.txt dunekit_manifest_time.txt \
      dunekit_revoked_keys.txt dunekit.exe.old dunekit_update.exe dunekit.lock; do
    rm -f -- "$install_dir/$record" "$install_dir/$record.tmp"
  done
  # What the web view stored for the launcher (its data and its cache, named after the program).
  rm -rf -- "${data_home:?}/$app_id" "${cache_home:?}/$app_id"
  # The assets folder the launcher reads and writes when started in its own folder, as its menu entry does.
  rm -f -- "$install_dir/resources/notes_hidden.txt"
  # Folders that hold nothing else any more go too, deepest first, never above the data directory.
  local folders=("$install_dir/resources" "$install_dir" "$data_home/applications")
  for size in 32x32 128x128 256x256 scalable; do
    folders+=("$data_home/icons/hicolor/$size/apps" "$data_home/icons/hicolor/$size")
  done
  folders+=("$data_home/icons/hicolor" "$data_home/icons")
  for folder in "${folders[@]}"; do
    rmdir -- "$folder" 2>/dev/null || true
  done
  echo "uninstalled DuneKIT from $install_dir"
}

allow_test_key=0
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) uninstall; exit 0 ;;
    --allow-test-key) allow_test_key=1 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

binary=$here/dunekit
[ -f "$binary" ] || { echo "install: no launcher beside this script ($binary)" >&2; exit 1; }
# The line every launcher build carries: "dunekit-release version=<v> key=<public key line> channel=<c>",
# and since key sets " keys=<the lines of the set, parted by commas>".
marker=$(grep -aom1 'dunekit-release version=[0-9A-Za-z.+-]* key=RW[A-Za-z0-9+/]*=* channel=linux-[0-9a-z_-]*\( [a-z_]*=[^ ]*\)*' \
  -- "$binary" || true)
if [ -z "$marker" ]; then
  echo "install: $binary is not a DuneKIT launcher for Linux" >&2
  exit 1
fi
version=${marker#dunekit-release version=}
version=${version%% *}
trusted_keys=" ${marker#* key=}"
trusted_keys=${trusted_keys//,/ }
trusts_test_key=0
for test_key in "${test_keys[@]}"; do
  [[ "$trusted_keys " == *"=$test_key "* || "$trusted_keys " == *" $test_key "* ]] && trusts_test_key=1
done
if [ $trusts_test_key -eq 1 ] && [ $allow_test_key -eq 0 ]; then
  echo "install: this launcher (version $version) trusts the test key (tests/keys/), whose secret key is public:" >&2
  echo "  build a release with your release key and install that (README, \"Updates and their signatures\")," >&2
  echo "  or add --allow-test-key for a demo" >&2
  exit 1
fi

# The libraries the launcher asks the dynamic loader for, and libcurl, which it loads when it first fetches:
# each that this system lacks is named with the packages that bring it on the usual families.
packages_for() { # soname: "apt dnf pacman"
  case "$1" in
    libwebkit2gtk-4.1.so.*|libjavascriptcoregtk-4.1.so.*|libsoup-3.0.so.*) echo "libwebkit2gtk-4.1-0 webkit2gtk4.1 webkit2gtk-4.1" ;;
    libgtk-3.so.*|libgdk-3.so.*) echo "libgtk-3-0 gtk3 gtk3" ;;
    libgdk_pixbuf-2.0.so.*) echo "libgdk-pixbuf-2.0-0 gdk-pixbuf2 gdk-pixbuf2" ;;
    libglib-2.0.so.*|libgobject-2.0.so.*|libgio-2.0.so.*|libgmodule-2.0.so.*) echo "libglib2.0-0 glib2 glib2" ;;
    libX11.so.*) echo "libx11-6 libX11 libx11" ;;
    libstdc++.so.*|libgcc_s.so.*) echo "libstdc++6 libstdc++ gcc-libs" ;;
    libcurl.so.*) echo "libcurl4 libcurl curl" ;;
    *) echo "" ;;
  esac
}
library_found() { # soname: whether the dynamic loader finds it
  local cache
  for cache in ldconfig /sbin/ldconfig /usr/sbin/ldconfig; do
    if command -v "$cache" >/dev/null; then
      LC_ALL=C "$cache" -p 2>/dev/null | grep -q "^[[:space:]]*$1 " && return 0
      break
    fi
  done
  local folder
  for folder in /lib64 /usr/lib64 /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /usr/lib /lib; do
    [ -e "$folder/$1" ] && return 0
  done
  return 1
}
check_libraries() {
  local missing=() soname
  if command -v ldd >/dev/null; then
    while IFS= read -r soname; do
      missing+=("$soname")
    done < <(LC_ALL=C ldd -- "$binary" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p')
  fi
  library_found libcurl.so.4 || missing+=(libcurl.so.4)
  [ ${#missing[@]} -gt 0 ] || return 0
  local apt=() dnf=() pacman=() unknown=() names
  for soname in "${missing[@]}"; do
    names=$(packages_for "$soname")
    if [ -z "$names" ]; then
      unknown+=("$soname")
      continue
    fi
    local a d p
    read -r a d p <<<"$names"
    [[ " ${apt[*]} " == *" $a "* ]] || apt+=("$a")
    [[ " ${dnf[*]} " == *" $d "* ]] || dnf+=("$d")
    [[ " ${pacman[*]} " == *" $p "* ]] || pacman+=("$p")
  done
  {
    echo "install: DuneKIT needs libraries this system lacks: ${missing[*]}"
    if [ ${#apt[@]} -gt 0 ]; then
      echo "  install them with the package manager of your system, then run install.sh again:"
      echo "    Debian, Ubuntu:  sudo apt install ${apt[*]}"
      echo "    Fedora:          sudo dnf install ${dnf[*]}"
      echo "    Arch:            sudo pacman -S ${pacman[*]}"
    fi
    [ ${#unknown[@]} -eq 0 ] || echo "  look for the package that has ${unknown[*]}"
    echo "  nothing was installed"
  } >&2
  exit 1
}
check_libraries

written=()
put() { # source target mode
  mkdir -p -- "$(dirname -- "$2")"
  install -m "$3" -- "$1" "$2"
  written+=("$2")
}

# The install folder is the user's alone: no other user may read the launcher's records or open its lock.
mkdir -p -- "$install_dir"
chmod 700 -- "$install_dir"
lock_install
# What an update on trial left behind (a waiter killed with the machine) belongs to the executable this
# install replaces: the new one must not be taken for the version on trial, nor the old file put back.
rm -f -- "$install_dir/dunekit_trial.txt" "$install_dir/dunekit_trial.txt.tmp" "$install_dir/dunekit.exe.old"
put "$binary" "$install_dir/dunekit" 755
# A copy of this script stays with the install, so that it can be removed once the archive is gone.
put "$here/install.sh" "$install_dir/install.sh" 755
for size in 32x32 128x128 256x256; do
  put "$here/icons/$size.png" "$data_home/icons/hicolor/$size/apps/$app_id.png" 644
done
put "$here/icons/logo.svg" "$data_home/icons/hicolor/scalable/apps/$app_id.svg" 644

# The desktop entry's Exec quotes the path as the desktop entry format asks: double quotes, with \, ", `
# and $ escaped, the escaping backslashes doubled once more as the format's string escapes, and a % doubled
# (a single one starts a field code). Path starts
# the launcher in its own folder: without "updater.json" it reads the "resources" folder of the folder it
# was started from, and a stray one in the user's home must not steer it.
exec_path=$install_dir/dunekit
quoted=$(printf '%s' "$exec_path" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
path_value=$(printf '%s' "$install_dir" | sed -e 's/\\/\\\\/g')
entry=$(mktemp)
trap 'rm -f "$entry"' EXIT
{
  cat -- "$here/$app_id.desktop"
  printf 'Exec="%s"\nPath=%s\n' "$quoted" "$path_value"
} >"$entry"
put "$entry" "$data_home/applications/$app_id.desktop" 644

# No menu or icon cache is written: desktops watch these folders, and a cache left behind would hide
# icons installed later.
printf '%s\n' "${written[@]}" >"$manifest"
echo "installed DuneKIT into $install_dir"
echo "menu entry: $data_home/applications/$app_id.desktop"
echo "to remove it: $install_dir/install.sh --uninstall"
