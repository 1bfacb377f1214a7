#!/usr/bin/env bash
# Installs what is missing, builds Quillbox and starts it with its database in the current directory.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="$here/build/release"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_TESTS=OFF -DQUILLBOX_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quillbox
exec "$build/src/shell/quillbox" "$@"
