#!/usr/bin/env bash
# Builds and runs every test: the sanitizer build (ASan and UBSan) of all
# tests, a ThreadSanitizer build of the serial tests, and each fuzz target
# for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$here/scripts/bootstrap.sh"

cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON >/dev/null
cmake --build "$here/build-asan" -j"$jobs"
(cd "$here/build-asan" && ctest --output-on-failure -j"$jobs")

cmake -S "$here" -B "$here/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZR_TSAN=ON >/dev/null
cmake --build "$here/build-tsan" -j"$jobs" --target test_serial
TSAN_OPTIONS=halt_on_error=1 "$here/build-tsan/test_serial"

CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -DCMAKE_BUILD_TYPE=Debug -DZR_FUZZ=ON -DZR_TESTS=OFF >/dev/null
cmake --build "$here/build-fuzz" -j"$jobs"
for f in "$here"/fuzz/*.cpp; do
  name=$(basename "$f" .cpp)
  corpus="$here/fuzz/corpus/$name"
  mkdir -p "$here/build-fuzz/corpus-$name"
  dirs=("$here/build-fuzz/corpus-$name")
  [ -d "$corpus" ] && dirs+=("$corpus")
  # A crash's reproducer is kept beside the log.
  "$here/build-fuzz/$name" -max_total_time=10 -rss_limit_mb=2048 -artifact_prefix="$here/build-fuzz/$name-" \
    "${dirs[@]}" >"$here/build-fuzz/$name.log" 2>&1 \
    || { tail -n 40 "$here/build-fuzz/$name.log"; exit 1; }
  echo "fuzz $name: ok"
done
echo "all tests passed"
