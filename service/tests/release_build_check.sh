#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the service as the release package does (the README's release configuration, which
# leaves the tests' switches off) and checks that the tests' control endpoint is not in it: the
# executable refuses --test-control, and neither its texts nor its symbols name any part of it.
# Usage: release_build_check.sh SOURCE_DIR [COMPILER_LAUNCHER]
set -eu
source_dir=$1
launcher=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir" -B "$work" -DCMAKE_BUILD_TYPE=Release -DHOTTELUNE_BUILD_TESTS=OFF \
  ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher} >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work" --target hottelune-service -j2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
binary="$work/service/hottelune-service"

status=0
"$binary" --test-control --port 0 >"$work/run.log" 2>&1 || status=$?
if [ "$status" -ne 2 ] || ! grep -q "unknown option --test-control" "$work/run.log"; then
  echo "the release build did not refuse --test-control (status $status):"
  cat "$work/run.log"
  exit 1
fi
found=0
for word in __control TestControl test_control omitResultFor failResultFor advanceMs delayMs html500 \
  "CONTROL enabled" test-control; do
  if strings -a "$binary" | grep -q -- "$word"; then
    echo "the release build still holds \"$word\""
    found=1
  fi
done
exit $found
