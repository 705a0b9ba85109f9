#!/usr/bin/env bash
# Installs DuneKIT for the current user, without root, from the folder this script lies in (an unpacked
# release archive): the launcher in a folder of its own under the XDG data directory, where it can replace
# itself when it updates, a menu entry that starts it there, and its icons in the hicolor theme. Every file
# written is listed in the install folder, and
#   install.sh --uninstall
# (this folder's copy, or the one the install leaves in its folder) removes exactly those files again, with
# the records the launcher keeps beside itself; its update log stays.
#
#   install.sh                   installs the launcher beside this script
#   install.sh --allow-test-key  also installs a build that trusts the test key: for demos only, as anyone
#                                can sign an "update" that such a build installs
#   install.sh --uninstall       removes what an install wrote
# XDG_DATA_HOME decides the place (default ~/.local/share).
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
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

uninstall() {
  if [ ! -f "$manifest" ]; then
    echo "install: nothing installed under $install_dir" >&2
    exit 1
  fi
  while IFS= read -r path; do
    rm -f -- "$path"
  done <"$manifest"
  rm -f -- "$manifest"
  # What the launcher keeps beside itself while it runs and updates (the README's list of records).
  local record
  for record in rollout_bucket.txt dunekit_trial.txt dunekit_failed.txt dunekit_manifest_time.txt \
      dunekit_revoked_keys.txt dunekit.exe.old dunekit_update.exe; do
    rm -f -- "$install_dir/$record" "$install_dir/$record.tmp"
  done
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
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

written=()
put() { # source target mode
  mkdir -p -- "$(dirname -- "$2")"
  install -m "$3" -- "$1" "$2"
  written+=("$2")
}

put "$binary" "$install_dir/dunekit" 755
# A copy of this script stays with the install, so that it can be removed once the archive is gone.
put "$here/install.sh" "$install_dir/install.sh" 755
for size in 32x32 128x128 256x256; do
  put "$here/icons/$size.png" "$data_home/icons/hicolor/$size/apps/$app_id.png" 644
done
put "$here/icons/logo.svg" "$data_home/icons/hicolor/scalable/apps/$app_id.svg" 644

# The desktop entry's Exec quotes the path as the desktop entry format asks: double quotes, with \, ", `
# and $ escaped, and the escaping backslashes doubled once more as the format's string escapes. Path starts
# the launcher in its own folder: without "updater.json" it reads the "resources" folder of the folder it
# was started from, and a stray one in the user's home must not steer it.
exec_path=$install_dir/dunekit
quoted=$(printf '%s' "$exec_path" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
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
