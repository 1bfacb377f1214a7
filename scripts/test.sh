#!/usr/bin/env bash
# Installs what is missing, checks the formatting (.clang-format), builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through CTest (CTest starts a throwaway PostgreSQL
# cluster for the tests that use one, and a connection pooler in front of it, and stops them
# afterwards; the test "package" builds the Debian package and checks it); then builds for release
# and runs the tests once more (a fast build shows a test that leans on the machine's speed); then
# checks the real program on a real display (scripts/display-test.sh). Both builds treat warnings
# as errors. Should the run be stopped, the clusters and poolers are stopped here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen
# QUILLBOX_JOBS bounds the parallel build and test jobs (default: one per core).
jobs="${QUILLBOX_JOBS:-$(nproc)}"
trap 'for b in sanitize release; do
  bash "$here/scripts/pgbouncer.sh" stop "$here/build/$b/pgbouncer" >/dev/null 2>&1 || true
  bash "$here/scripts/pg_cluster.sh" stop "$here/build/$b/pgtest" >/dev/null 2>&1 || true
done' EXIT

build="$here/build/sanitize"
# Line tables are all the sanitizers' reports need; full debug information makes the build a
# seventh slower on two cores.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUILLBOX_SANITIZE=ON \
  -DQUILLBOX_WERROR=ON >/dev/null
# The formatting first: it takes a second, the builds take minutes.
cmake --build "$build" --target format-check
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# The benchmarks and the package were built and checked above.
build="$here/build/release"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_BENCH=OFF -DQUILLBOX_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E '^package$'

"$here/scripts/display-test.sh" "$build/src/shell/quillbox"
