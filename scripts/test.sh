#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test through CTest (the test "package" builds the Debian package and checks it); then builds for
# release and runs them all once more (a fast build shows a test that leans on the machine's speed);
# then checks the real program on a real display (scripts/display-test.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen
for type in sanitize release; do
  build="$here/build/$type"
  if [ "$type" = sanitize ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUILLBOX_SANITIZE=ON >/dev/null
  else
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
done
"$here/scripts/display-test.sh" "$here/build/release/src/shell/quillbox"
