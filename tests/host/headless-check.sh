#!/usr/bin/env bash
# The app with --headless, with no X display, on a JACK server of its own
# (dummy backend, 48 kHz, 256-frame periods): a probe client feeds it a
# 220 Hz tone and records midi_out. The tone gives note-on 57, and the
# messages are those the converter makes offline from the same audio: same
# messages in the same order, each within one period of its offline time.
# The app's analysis grid starts where it first ran, so the offline file is
# tried after each lead-in of whole periods up to 2048 frames; one must
# match. SIGINT then stops the app with exit status 0.
#   usage: headless-check.sh APP PROBE RENDER   (KEEP_WORK=1 keeps its scratch folder)
set -euo pipefail
usage="usage: headless-check.sh APP PROBE RENDER"
app=${1:?$usage}
probe=${2:?$usage}
render=${3:?$usage}

fail() { echo "headless-check: $*" >&2; exit 1; }

work=$(mktemp -d)
jackd_pid="" probe_pid="" app_pid=""
source "$(dirname "${BASH_SOURCE[0]}")/jack-test-lib.sh"
# Whichever way the script ends, everything it started ends first and the
# JACK server last.
cleanup() {
    end_process "$probe_pid"
    end_process "$app_pid"
    end_process "$jackd_pid"
    [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits up to two minutes for a command to succeed.
wait_until() {
    local what=$1
    shift
    for _ in $(seq 1200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "gave up waiting for $what"
}

start_jack_server 256

# Half a second of silence, 1.5 s of 220 Hz at half scale, half a second of
# silence, as 32-bit floats (so the file and the raw samples are the same).
sox -n -r 48000 -c 1 -e floating-point -b 32 "$work/tone.wav" synth 1.5 sine 220 vol 0.5 pad 0.5 0.5
sox "$work/tone.wav" -t f32 "$work/tone.f32"

# Before the app: with JACK's server not there, it says so.
JACK_DEFAULT_SERVER=kelvo-no-such-server env -u DISPLAY HOME="$work/home" "$app" --headless >"$work/none.log" 2>&1 \
    && fail "the app started with no JACK server"
grep -q "no JACK server is running" "$work/none.log" || { cat "$work/none.log" >&2; fail "no clear message without JACK"; }

"$probe" "$work/tone.f32" 1 >"$work/live.txt" 2>"$work/probe.log" &
probe_pid=$!
wait_until "the probe's ports" sh -c "kill -0 $probe_pid && jack_lsp | grep -qx kelvo-probe:midi_in" \
    || { cat "$work/probe.log" >&2; fail "the probe did not start"; }

# A port that does not exist is a clear error.
env -u DISPLAY HOME="$work/home" "$app" --headless --input kelvo-probe:nothing >"$work/badport.log" 2>&1 \
    && fail "the app started with a missing input port"
grep -q "no JACK port 'kelvo-probe:nothing'" "$work/badport.log" || { cat "$work/badport.log" >&2; fail "no clear message for a missing port"; }

env -u DISPLAY HOME="$work/home" "$app" --headless --input kelvo-probe:out --midi-to kelvo-probe:midi_in >"$work/app.log" 2>&1 &
app_pid=$!
wait_until "the app to listen" grep -q "listened to" "$work/app.log"
kill -USR1 "$probe_pid"
wait_until "the probe to finish" sh -c "! kill -0 $probe_pid"
wait "$probe_pid" || { cat "$work/probe.log" >&2; fail "the probe failed"; }
probe_pid=""

kill -INT "$app_pid"
wait_until "the app to stop" sh -c "! kill -0 $app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[[ $status == 0 ]] || { cat "$work/app.log" >&2; fail "the app exited with $status after SIGINT"; }

grep -Eq '^[0-9]+ 144 57 [1-9]' "$work/live.txt" || { head -20 "$work/live.txt" >&2; fail "no note-on 57 on midi_out"; }

# The offline messages, each lead-in in turn, as "FRAME B0 B1 B2" lines
# counted from the tone file's start; the pitch-bend range the converter
# writes at the start of a file (RPN 0) is for the file alone.
for lead in 0 256 512 768 1024 1280 1536 1792; do
    sox "$work/tone.wav" "$work/lead$lead.wav" pad "${lead}s" 1
    "$render" "$work/lead$lead.wav" -o "$work/lead$lead.mid" --live --block 256 --quiet 2>/dev/null
done
python3 - "$work" <<'PY' || fail "the live MIDI is not the offline MIDI (work folder: KEEP_WORK=1)"
import sys
work = sys.argv[1]

def messages(path, lead):
    data = open(path, "rb").read()
    division = int.from_bytes(data[12:14], "big")
    at, end = 14, len(data)
    out, tempo, seconds = [], 500000, 0.0
    while at < end:
        chunk, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "big")
        at += 8
        if chunk != b"MTrk":
            at += size
            continue
        pos, stop, status = at, at + size, 0
        while pos < stop:
            delta = 0
            while True:
                byte = data[pos]; pos += 1
                delta = (delta << 7) | (byte & 0x7F)
                if byte < 0x80:
                    break
            seconds += delta * tempo / 1e6 / division
            if data[pos] == 0xFF:
                kind, length = data[pos + 1], data[pos + 2]
                if kind == 0x51:
                    tempo = int.from_bytes(data[pos + 3:pos + 6], "big")
                pos += 3 + length
                continue
            if data[pos] >= 0x80:
                status = data[pos]; pos += 1
            count = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            body = list(data[pos:pos + count]); pos += count
            if status & 0xF0 == 0xB0 and body[0] in (101, 100, 6, 38):
                continue
            out.append((round(seconds * 48000) - lead, [status] + body))
        at = stop
    return out

live = []
for line in open(f"{work}/live.txt"):
    frame, *rest = map(int, line.split())
    live.append((frame, rest))
# From halfway through the silence before the tone: a processor's first
# chunks after it starts are its own start, which the app made long before.
begin, end = 0.25 * 48000, 3.5 * 48000
live = [m for m in live if m[0] >= begin]
for lead in range(0, 2048, 256):
    offline = [m for m in messages(f"{work}/lead{lead}.mid", lead) if begin <= m[0] < end]
    if [m[1] for m in offline] == [m[1] for m in live] and all(abs(a[0] - b[0]) <= 256 for a, b in zip(offline, live)):
        print(f"live = offline after a lead-in of {lead} frames: {len(live)} messages")
        sys.exit(0)
print(f"live: {len(live)} messages, first {live[:6]}", file=sys.stderr)
print(f"offline (no lead-in): {messages(f'{work}/lead0.mid', 0)[:6]}", file=sys.stderr)
sys.exit(1)
PY
