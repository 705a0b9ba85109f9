# Sourced by scripts/test and scripts/test-windows.
# Runs a command in a network namespace of its own with only the loopback device, where the machine allows
# one (as root); elsewhere as it is. The tests stand in for servers on fixed loopback addresses (a test
# build's default update server is 127.0.0.1:8765), which another run of the tests, a demo or anything else
# on the machine may hold at the same moment.
private_network() { # command...
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}
