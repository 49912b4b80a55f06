#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What Hottelune costs a computer, beside the smallest WebKitGTK host measured in the same run
# (tools/bench): start-up to the groups list; processor time over 10 s in use (the pointer moving
# over the window every second) and at rest (after half a minute without input), at 1280x840 and
# 1920x1080 at scale 1 and at 1280x840 at scale 2; in the background; memory; then the draw
# benchmark's worst case and the size of the packed interface. Prints figures; passes or fails
# nothing. Usage: scripts/bench.sh [RUNS] (3 by default). Does the set-up first, like the other
# commands, building into build-bench/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
# What follows the run count goes to CMake, like the other commands' extra arguments.
(($# > 0)) && shift
build="$root/build-bench"
# Nothing listens on port 9 of the loopback: the service and the update check fail at once,
# and nothing leaves the machine.
offline=http://127.0.0.1:9

"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DHOTTELUNE_BUILD_TESTS=OFF \
  -DHOTTELUNE_AUTOMATION=ON -DHOTTELUNE_SERVICE_URL=$offline -DHOTTELUNE_SITE_URL=$offline \
  -DHOTTELUNE_DOWNLOAD_URL=$offline "$@"
cmake --build "$build" --target hottelune_floor hottelune_idle_bench --parallel "$(nproc)"

echo "==> In use and at rest, $runs runs each at three window sizes (about $((runs * 6 + 2)) min)"
keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT
# A screen that holds the window at scale 2; a session bus with an unlocked keyring, as on a
# desktop: the application reads its token there.
KEYRING_HOME=$keyring dbus-run-session -- xvfb-run -a -s "-screen 0 2560x1700x24" bash -c '
  printf bench | HOME=$KEYRING_HOME XDG_DATA_HOME=$KEYRING_HOME gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0" "$@"' "$build/tools/bench/hottelune_idle_bench" --app="$build/src/hottelune" \
  --floor="$build/tools/bench/hottelune_floor" --runs="$runs" 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)

echo
echo "==> Draw benchmark (cd interface && npm run bench), worst case"
draw=$(cd "$root/interface" && npm run --silent bench)
grep -i "worst case" <<<"$draw" || echo "$draw"
