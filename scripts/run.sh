#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Hottelune and runs it against a local stand-in of the Hottelune service, which the
# default build settings name (http://127.0.0.1:8787). The stand-in stops with the application.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
"$root/scripts/setup.sh" "$build_dir"

standin_pid=""
if [ -x "$build_dir/standin/hottelune-standin" ]; then
  mailbox="${XDG_CACHE_HOME:-$HOME/.cache}/hottelune-mailbox"
  "$build_dir/standin/hottelune-standin" --port 8787 --mailbox "$mailbox" &
  standin_pid=$!
  echo "==> Stand-in of the service on http://127.0.0.1:8787; e-mails land in $mailbox"
fi
stop_standin() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
}
trap stop_standin EXIT

"$build_dir/src/hottelune"
