#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Hottelune and runs it against a local stand-in of the Hottelune service.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
"$root/scripts/setup.sh" "$build_dir"
exec "$build_dir/src/hottelune"
