#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test suite: C++ unit tests (CTest), interface tests (Vitest) and the end-to-end
# tests of the real application under Xvfb. Installs and builds what is missing first.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-test"

# A test build: WebDriver automation and the service's control endpoint on, and the service at a
# local stand-in on a port of its own (the run command's stand-in uses 8787), which the
# end-to-end tests read back from the build.
"$root/scripts/setup.sh" "$build_dir" -DHOTTELUNE_AUTOMATION=ON -DHOTTELUNE_SERVICE_TEST_CONTROL=ON \
  -DHOTTELUNE_SERVICE_URL=http://127.0.0.1:28787 -DHOTTELUNE_SITE_URL=http://127.0.0.1:28787 || exit 1

failed=()
run_suite() {
  local name=$1
  shift
  echo
  echo "==> $name"
  if ! "$@"; then failed+=("$name"); fi
}

run_suite "C++ format (clang-format)" "$root/scripts/format-check.sh"
run_suite "C++ unit tests" \
  dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure --timeout 300
run_suite "Interface checks (ESLint, Prettier, vue-tsc)" \
  bash -c "cd '$root/interface' && npm run --silent lint && npm run --silent format:check && npm run --silent typecheck"
# The service tests that talk to the local stand-in find it through HOTTELUNE_BUILD_DIR.
run_suite "Interface tests" \
  env HOTTELUNE_BUILD_DIR="$build_dir" bash -c "cd '$root/interface' && npm test --silent"
# The session gets a Secret Service of its own: a keyring unlocked with a throwaway password in a
# temporary folder, so that storing the organizer's token never waits on a password prompt and
# never reaches the keyring of whoever runs the tests.
run_suite "End-to-end tests" \
  env HOTTELUNE_BUILD_DIR="$build_dir" \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash -c "keyring=\$(mktemp -d) && printf test | HOME=\$keyring XDG_DATA_HOME=\$keyring \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null && cd '$root/interface' && npm run --silent e2e; \
    status=\$?; rm -rf \"\$keyring\"; exit \$status"

echo
if ((${#failed[@]} > 0)); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
