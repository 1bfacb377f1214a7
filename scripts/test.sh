#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test through CTest. CTest starts a throwaway PostgreSQL cluster for the tests that use one and
# stops it afterwards (should the run itself be stopped, it is stopped here); the test "package" builds
# the Debian package and checks it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="$here/build/sanitize"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUILLBOX_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
trap 'bash "$here/scripts/pg_cluster.sh" stop "$build/pgtest" >/dev/null 2>&1 || true' EXIT
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
