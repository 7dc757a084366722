#!/usr/bin/env bash
# Builds the terminal and starts it. Its own files (ZR.CNF and the rest)
# live in $ZRPATH, by default ~/.zrvolta, never in the source tree.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/bootstrap.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_TESTS=OFF >/dev/null
cmake --build "$here/build" --target zr -j"$(nproc)" >/dev/null
export ZRPATH="${ZRPATH:-$HOME/.zrvolta}"
mkdir -p "$ZRPATH"
exec "$here/build/zr" "$@"
