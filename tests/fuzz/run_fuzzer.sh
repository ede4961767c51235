#!/usr/bin/env bash
# Builds the engine's libFuzzer harness (open, decode and JPEG writing) with
# clang (Debian's clang and libclang-rt-14-dev) and runs it, seeded with the
# corpus when it is there.
#
#   bash tests/fuzz/run_fuzzer.sh [SECONDS]      (default 1800)
#
# Findings land in build-fuzz/crashes; turn each into a fixture of our own PSD
# writer (or minimise it until nothing of a seed is left) under
# tests/fuzz/crashes, never a mutated corpus file. The inputs run in a child
# process (-fork), so that an input taking more memory than the limit, or
# more time, is kept (oom-*, timeout-*) and reported while the run goes on;
# a crash ends the run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
seconds=${1:-1800}
out=build-fuzz
mkdir -p "$out/crashes" "$out/work"
# Every source of the engine, so that a new one is fuzzed without a word
# here; the engine needs only the header-only plain helpers besides.
mapfile -t engine_sources < <(find src/engine -name '*.cpp' | sort)
engine_includes=()
while read -r folder; do
  engine_includes+=("-I$folder")
done < <(find src/engine -type d | sort)
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "${engine_includes[@]}" -Isrc/support/plain $(pkg-config --cflags lcms2) \
  "${engine_sources[@]}" tests/fuzz/engine_fuzz.cpp \
  $(pkg-config --libs lcms2) -ljpeg -lz -pthread -o "$out/engine_fuzz"
seeds=()
if [ -d ../shared/corpus ]; then
  seeds+=(../shared/corpus)
fi
seeds+=(tests/fuzz/crashes tests/fuzz/hostile)
status=0
"$out/engine_fuzz" -fork=1 -ignore_ooms=1 -ignore_timeouts=1 -ignore_crashes=0 \
  -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -max_len=4194304 -artifact_prefix="$out/crashes/" "$out/work" "${seeds[@]}" || status=$?
echo "findings in $out/crashes:"
ls -l "$out/crashes"
exit "$status"
