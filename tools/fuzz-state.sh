#!/usr/bin/env bash
# Fuzzes state restoring with libFuzzer (clang): any bytes as a saved state.
# New inputs that reach new code are merged into tests/fuzz/corpus, which the
# test suite replays.
#   usage: fuzz-state.sh [SECONDS]      (default 600)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=${1:-600}

bash "$repo_root/tools/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$repo_root" -B "$repo_root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELVO_SANITIZE=fuzzer -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$repo_root/build/fuzz" --parallel "$jobs" --target kelvo_state_fuzzer

work="$repo_root/build/fuzz/corpus"
mkdir -p "$work"
cd "$repo_root/build/fuzz"
# -timeout turns a hang into a failure; leaks are checked on every input.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$repo_root/tests/lsan.supp" \
    ./kelvo_state_fuzzer "$work" "$repo_root/tests/fuzz/corpus" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1 \
    2> >(grep -v '^ALSA lib' >&2)
./kelvo_state_fuzzer -merge=1 "$repo_root/tests/fuzz/corpus" "$work" 2>&1 | grep -E 'MERGE-OUTER: [0-9]+ new files' || true
