#!/usr/bin/env bash
# A batch conversion that is stopped leaves nothing running and writes
# nothing afterwards: stopped with SIGTERM, its conversions end with it and
# remove their temporaries; killed outright (SIGKILL), its conversions die
# with it.
#   usage: render-cancel-check.sh RENDER_TOOL
set -euo pipefail
tool=${1:?usage: render-cancel-check.sh RENDER_TOOL}
fail() { echo "render-cancel-check: $*" >&2; exit 1; }

work=$(mktemp -d)
batch_pid=""
cleanup() {
    [[ -n $batch_pid ]] && kill -KILL "$batch_pid" 2>/dev/null || true
    pkill -KILL -f "$work/" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Twenty minutes at 8 kHz, converted one sample per block: several seconds
# each, so the batch is surely still running when it is stopped.
sox -n -r 8000 -b 16 "$work/take1.wav" synth 1200 sine 220 2>/dev/null || fail "sox could not make a recording"
for i in 2 3 4; do ln "$work/take1.wav" "$work/take$i.wav"; done

conversions() { pgrep -f -- "-o $work/out" || true; }

for signal in TERM KILL; do
    rm -rf "$work/out"
    "$tool" "$work"/take{1,2,3,4}.wav -o "$work/out/" -j 2 --block 1 --quiet >"$work/batch.log" 2>&1 &
    batch_pid=$!
    # Wait (up to a minute) until both conversions run.
    for _ in $(seq 600); do
        [[ $(conversions | wc -l) -ge 2 ]] && break
        kill -0 "$batch_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ $(conversions | wc -l) -ge 2 ]] || { cat "$work/batch.log" >&2; fail "SIG$signal: the batch started no conversions"; }

    kill "-$signal" "$batch_pid"
    wait "$batch_pid" 2>/dev/null || true
    batch_pid=""
    for _ in $(seq 600); do
        [[ -z $(conversions) ]] && break
        sleep 0.1
    done
    [[ -z $(conversions) ]] || fail "SIG$signal: conversions still running a minute after the batch was stopped"
    left=$(find "$work/out" -type f 2>/dev/null || true)
    [[ -z $left ]] || fail "SIG$signal: files written after the batch was stopped: $left"
done
echo "render-cancel-check: a stopped batch (SIGTERM, SIGKILL) left no conversion running and no file"
