#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Hottelune and runs it on this computer against a local stand-in of the Hottelune
# service: verification codes are printed here, and the e-mails land as .eml files in a mailbox
# folder whose path is printed at start. Closing the window stops the stand-in too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
port=8787
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
mailbox="$data_home/hottelune-standin/mailbox"

# The unit tests are not needed to run the application: leaving them out halves the first build.
"$root/scripts/setup.sh" "$build_dir" -DHOTTELUNE_BUILD_TESTS=OFF \
  -DHOTTELUNE_SERVICE_URL="http://127.0.0.1:$port" \
  -DHOTTELUNE_SITE_URL="http://127.0.0.1:$port"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Hottelune needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  echo "Without a screen, try: xvfb-run -a $0" >&2
  exit 1
fi

mkdir -p "$mailbox"
standin_log=$(mktemp)
# The database keeps the verified organizers (digests of their tokens only), the e-mails sent and
# the quotas from one run to the next.
"$build_dir/service/hottelune-service" --port="$port" --mailbox="$mailbox" \
  --database="$data_home/hottelune-standin/service.sqlite" > >(tee "$standin_log") 2>&1 &
standin_pid=$!
cleanup() {
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  rm -f "$standin_log"
}
trap cleanup EXIT INT TERM

# Wait until the stand-in listens (or has died, e.g. because the port is taken).
for _ in $(seq 1 100); do
  grep -q '^LISTENING' "$standin_log" && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "The local stand-in of the service could not start (is port $port free?)." >&2
    exit 1
  fi
  sleep 0.1
done

echo
echo "Hottelune is starting. Verification codes appear below as 'CODE <address> <code>';"
echo "the e-mails of each draw land in: $mailbox"
echo
"$build_dir/src/hottelune"
