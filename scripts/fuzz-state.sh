#!/usr/bin/env bash
# Fuzzes state restoring with libFuzzer (clang), with ASan, UBSan, leak checks
# and a per-input time limit (a hang is a failure). Two targets:
#   processor   any bytes as the plug-in's own saved block
#   component   what a host hands the VST3 module when a project opens: the
#               component state with the framework's private data, a whole
#               project (header, XML, base64), each layer alone
# New inputs that reach new code are merged into tests/fuzz/corpus and
# tests/fuzz/component-corpus, which the test suite replays.
#   usage: fuzz-state.sh [SECONDS] [processor|component|both]   (default 600 each, both)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=${1:-600}
which=${2:-both}
case "$which" in
    processor | component | both) ;;
    *) echo "usage: fuzz-state.sh [SECONDS] [processor|component|both]" >&2; exit 2 ;;
esac

bash "$repo_root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$repo_root" -B "$repo_root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELVO_SANITIZE=fuzzer -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCHMARKS=OFF >/dev/null

# fuzz TARGET CORPUS: runs one target on every core for the given time, then
# merges what it found into the corpus and prints how many inputs it ran.
fuzz() {
    local target=$1 corpus=$2
    local work="$repo_root/build/fuzz/$target.corpus" logs="$repo_root/build/fuzz/$target.logs"
    cmake --build "$repo_root/build/fuzz" --parallel "$jobs" --target "$target"
    mkdir -p "$work" "$corpus"
    rm -rf "$logs" && mkdir -p "$logs"
    cd "$logs"
    # The component target writes one honest input per layer as seeds.
    KELVO_FUZZ_SEEDS="$work" ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$repo_root/tests/lsan.supp" \
        "$repo_root/build/fuzz/$target" "$work" "$corpus" \
        -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=4096 -max_len=65536 \
        -print_final_stats=1 >/dev/null 2>&1 || true
    local failed=0
    for log in "$logs"/fuzz-*.log; do
        if grep -q -E '^==[0-9]+==ERROR|ALARM: working on the last Unit|deadly signal|Test unit written' "$log"; then
            grep -v '^ALSA lib' "$log" >&2
            failed=1
        fi
    done
    local runs
    runs=$(grep -h -o 'stat::number_of_executed_units: *[0-9]*' "$logs"/fuzz-*.log | awk '{sum += $2} END {print sum + 0}')
    echo "fuzz-state: $target ran $runs inputs in ${seconds} s on $jobs cores"
    # Only inputs that reach new code (not new hit counts) join the corpus the
    # suite replays, which keeps it small.
    "$repo_root/build/fuzz/$target" -merge=1 -use_counters=0 "$corpus" "$work" 2>&1 | grep -E 'MERGE-OUTER: [0-9]+ new files' || true
    return "$failed"
}

status=0
if [[ $which != component ]]; then
    fuzz kelvo_state_fuzzer "$repo_root/tests/fuzz/corpus" || status=1
fi
if [[ $which != processor ]]; then
    fuzz kelvo_component_state_fuzzer "$repo_root/tests/fuzz/component-corpus" || status=1
fi
exit "$status"
