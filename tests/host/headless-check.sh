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

start_jack_server 256

# Half a second of silence, 1.5 s of 220 Hz at half scale, half a second of
# silence, as 32-bit floats (so the file and the raw samples are the same).
sox -n -r 48000 -c 1 -e floating-point -b 32 "$work/tone.wav" synth 1.5 sine 220 vol 0.5 pad 0.5 0.5
sox "$work/tone.wav" -t f32 "$work/tone.f32"

# Before the app: with JACK's server not there, it says so.
JACK_DEFAULT_SERVER=kelvo-no-such-server env -u DISPLAY HOME="$work/home" "$app" --headless >"$work/none.log" 2>&1 \
    && fail "the app started with no JACK server"
grep -q "no JACK server is running" "$work/none.log" || { cat "$work/none.log" >&2; fail "no clear message without JACK"; }

"$probe" "$work/tone.f32" 1 "$probe_client" >"$work/live.txt" 2>"$work/probe.log" &
probe_pid=$!
wait_until "the probe's ports" sh -c "kill -0 $probe_pid && jack_lsp | grep -qx $probe_client:midi_in" \
    || { cat "$work/probe.log" >&2; fail "the probe did not start"; }

# A port that does not exist is a clear error.
env -u DISPLAY HOME="$work/home" "$app" --headless --input "$probe_client:nothing" >"$work/badport.log" 2>&1 \
    && fail "the app started with a missing input port"
grep -q "no JACK port '$probe_client:nothing'" "$work/badport.log" || { cat "$work/badport.log" >&2; fail "no clear message for a missing port"; }

env -u DISPLAY HOME="$work/home" "$app" --headless --input "$probe_client:out" --midi-to "$probe_client:midi_in" >"$work/app.log" 2>&1 &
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

# The offline messages after each lead-in of whole periods, compared from
# halfway through the silence before the tone (a processor's first chunks
# after it starts are its own start, which the app made long before).
for lead in 0 256 512 768 1024 1280 1536 1792; do
    sox "$work/tone.wav" "$work/lead$lead.wav" pad "${lead}s" 1
    "$render" "$work/lead$lead.wav" -o "$work/lead$lead.mid" --live --block 256 --quiet 2>/dev/null
done
python3 "$(dirname "${BASH_SOURCE[0]}")/live_vs_offline.py" "$work/live.txt" 256 0.25 3.5 "$work/lead{lead}.mid" \
    || fail "the live MIDI is not the offline MIDI (KEEP_WORK=1 keeps the files)"
