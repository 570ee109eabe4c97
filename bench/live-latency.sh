#!/usr/bin/env bash
# The app played live on JACK, measured (run by hand; its tables are in
# docs/MEASUREMENTS.md). For each period: a JACK server of its own (dummy backend,
# 48 kHz), the app with --headless, and a probe client that plays note
# bursts and the accuracy corpus (resampled to 48 kHz) into it and records
# midi_out with frame times. Reports the onset latency (a note's start in
# the audio to its note-on's frame: median, 90th percentile) and whether the
# live messages equal the converter's --live output for the same audio at
# the same block size (same messages, same order, each within one period;
# a cycle the app misses, an xrun, shifts its analysis grid and breaks it).
# With --xruns SECONDS it counts instead the xruns over that long at period
# 32 with the app headless, with its window open (under Xvfb if there is no
# display), and with JACK's trivial pass-through client jack_thru as the
# baseline; where jalv (the LV2 reference host) is installed, also with the
# built LV2 in jalv and, as that host's baseline, the LV2 example amplifier
# (where lv2-examples is installed).
#   usage: bench/live-latency.sh [--xruns SECONDS] [PERIOD ...]   (periods default to 32 64 256 1024)
#   needs: a release build (build/release), sox, python3, jackd2; the corpus in ../shared/eval
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app=$repo/build/release/kelvo-midi
probe=$repo/build/release/tests/kelvo-jack-probe
render=$repo/build/release/kelvo-midi-render
corpus=${KELVO_EVAL_DIR:-$repo/../shared/eval}

fail() { echo "live-latency: $*" >&2; exit 1; }
# The window needs an X server: without one, the whole run goes under
# xvfb-run, so the app is this script's own child and ends with it.
if [[ " $* " == *" --xruns "* && -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a bash "${BASH_SOURCE[0]}" "$@"
fi
xrun_seconds=""
periods=()
while (($#)); do
    case $1 in
        --xruns) xrun_seconds=${2:?--xruns takes seconds}; shift 2 ;;
        *) periods+=("$1"); shift ;;
    esac
done
((${#periods[@]})) || periods=(32 64 256 1024)
for tool in "$app" "$probe" "$render"; do [[ -x $tool ]] || fail "no $tool (build build/release first)"; done
[[ -f $corpus/clips/index.json ]] || fail "no corpus at $corpus"

work=$(mktemp -d)
jackd_pid="" probe_pid="" app_pid="" other_pid=""
source "$repo/tests/host/jack-test-lib.sh"
cleanup() {
    end_process "$probe_pid"
    end_process "$app_pid"
    end_process "$other_pid"
    end_process "$jackd_pid"
    [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The material: 20 made tones (0.3 s, 0.25 s apart), then each corpus clip,
# one second of silence around each; its notes' starts in truth.json.
for wav in "$corpus"/clips/*.wav; do
    sox "$wav" -r 48000 -c 1 -e floating-point -b 32 -t raw "$work/$(basename "$wav" .wav).f32"
done
python3 - "$work" "$corpus/clips" <<'PY'
import array, json, math, os, struct, sys
work, clips = sys.argv[1], sys.argv[2]
rate = 48000
samples, truth = array.array("f"), []
def silence(seconds):
    samples.extend([0.0] * int(seconds * rate))
silence(1.0)
for i, note in enumerate([48, 55, 60, 64, 67, 72, 57, 62, 69, 45] * 2):
    start = len(samples)
    truth.append((start / rate, note))
    f = 440.0 * 2 ** ((note - 69) / 12)
    for n in range(int(0.3 * rate)):
        t = n / rate
        env = min(1.0, t / 0.005) * min(1.0, (0.3 - t) / 0.01)
        samples.append(0.3 * env * sum(math.sin(2 * math.pi * f * k * t) / k for k in (1, 2, 3)))
    silence(0.25)
silence(0.75)
for name in sorted(os.listdir(clips)):
    if not name.endswith(".json") or name == "index.json":
        continue
    clip = json.load(open(os.path.join(clips, name)))
    offset = len(samples) / rate
    truth += [(offset + n["onset"], n["midi"]) for n in clip["notes"] if not n.get("ignore")]
    raw = array.array("f")
    raw.frombytes(open(os.path.join(work, name[:-5] + ".f32"), "rb").read())
    samples.extend(raw)
    silence(1.0)
open(os.path.join(work, "material.f32"), "wb").write(samples.tobytes())
json.dump(truth, open(os.path.join(work, "truth.json"), "w"))
# The same as a 32-bit float WAV for the converter.
data = samples.tobytes()
header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32)
open(os.path.join(work, "material.wav"), "wb").write(header + b"data" + struct.pack("<I", len(data)) + data)
print(f"material: {len(samples) / rate:.1f} s, {len(truth)} notes", file=sys.stderr)
PY

# The probe, started first; prints its recording when the material is done.
start_probe() {
    "$probe" "$1" "$2" "$probe_client" >"$work/live.txt" 2>"$work/probe.log" &
    probe_pid=$!
    wait_until "the probe" sh -c "kill -0 $probe_pid && jack_lsp | grep -qx $probe_client:midi_in"
}
finish_probe() {
    kill -USR1 "$probe_pid"
    limit=7200 wait_until "the probe to finish" sh -c "! kill -0 $probe_pid"
    wait "$probe_pid" || { cat "$work/probe.log" >&2; fail "the probe failed"; }
    probe_pid=""
}
stop_jack() {
    end_process "$app_pid"; app_pid=""
    end_process "$other_pid"; other_pid=""
    end_process "$jackd_pid"; jackd_pid=""
}

if [[ -n $xrun_seconds ]]; then
    python3 - "$work" "$xrun_seconds" <<'PY'
import sys
work, seconds = sys.argv[1], float(sys.argv[2])
one = open(f"{work}/material.f32", "rb").read()
want = int(seconds * 48000) * 4
out = (one * (want // len(one) + 1))[:want]
open(f"{work}/long.f32", "wb").write(out)
PY
    echo "| Period 32, $xrun_seconds s | xruns |"
    echo "|---|---|"
    hosts=(baseline headless window)
    if command -v jalv >/dev/null; then
        # Only our bundle and the system's: the build folder holds others.
        # The plug-ins' URIs are read from their bundles (lv2ls).
        mkdir -p "$work/lv2"
        ln -s "$repo/build/release/Kelvo MIDI.lv2" "$work/lv2/"
        kelvo_uri=$(LV2_PATH="$work/lv2" lv2ls | head -n 1)
        amp_uri=$(LV2_PATH=/usr/lib/lv2 lv2ls | grep '/eg-amp$' || true)
        [[ -n $amp_uri ]] && hosts+=(jalv-amp)
        hosts+=(jalv-kelvo)
        # jalv reads commands from its input and quits at its end: a pipe
        # this script holds open keeps it running.
        mkfifo "$work/jalv.in"
        exec 3<>"$work/jalv.in"
    fi
    for what in "${hosts[@]}"; do
        start_jack_server 32
        start_probe "$work/long.f32" 1
        case $what in
            baseline)
                jack_thru >/dev/null 2>&1 &
                other_pid=$!
                wait_until "jack_thru" sh -c "jack_lsp | grep -qx jack_thru:input_1"
                jack_connect "$probe_client:out" jack_thru:input_1 ;;
            headless)
                env -u DISPLAY HOME="$work/home" "$app" --headless --input "$probe_client:out" --midi-to "$probe_client:midi_in" >"$work/app.log" 2>&1 &
                app_pid=$!
                wait_until "the app to listen" grep -q "listened to" "$work/app.log" ;;
            window)
                mkdir -p "$work/winhome/.config"
                printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<PROPERTIES>' '  <VALUE name="shouldMuteInput" val="0"/>' \
                    '  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/></VALUE>' \
                    '</PROPERTIES>' >"$work/winhome/.config/Kelvo MIDI.settings"
                HOME="$work/winhome" "$app" >"$work/app.log" 2>&1 &
                app_pid=$!
                wait_until "the app's window" sh -c "jack_lsp | grep -qx 'Kelvo MIDI:midi_out'"
                jack_connect "$probe_client:out" "Kelvo MIDI:in_1"
                jack_connect "Kelvo MIDI:midi_out" "$probe_client:midi_in" ;;
            jalv-amp | jalv-kelvo)
                uri=$amp_uri in_port=in
                [[ $what == jalv-kelvo ]] && uri=$kelvo_uri in_port=audio_in_1
                LV2_PATH="$work/lv2:/usr/lib/lv2" jalv -n "jalv-$$" "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
                other_pid=$!
                wait_until "jalv" sh -c "jack_lsp | grep -qx 'jalv-$$:$in_port'"
                jack_connect "$probe_client:out" "jalv-$$:$in_port" ;;
        esac
        finish_probe
        echo "| $what | $(sed -n 's/^xruns //p' "$work/probe.log") |"
        stop_jack
    done
    exit 0
fi

echo "| Period | Onset latency median | 90th percentile | Notes with a note-on | Live = offline | Xruns meanwhile |"
echo "|---|---|---|---|---|---|"
for period in "${periods[@]}"; do
    start_jack_server "$period"
    start_probe "$work/material.f32" 1
    env -u DISPLAY HOME="$work/home" "$app" --headless --input "$probe_client:out" --midi-to "$probe_client:midi_in" >"$work/app.log" 2>&1 &
    app_pid=$!
    wait_until "the app to listen" grep -q "listened to" "$work/app.log"
    finish_probe
    stop_jack
    for ((lead = 0; lead < 512; lead += period)); do
        sox -V1 "$work/material.wav" "$work/lead.wav" pad "${lead}s" 1
        "$render" "$work/lead.wav" -o "$work/lead$lead.mid" --live --block "$period" --quiet 2>/dev/null
    done
    row=$(python3 "$repo/tests/host/live_vs_offline.py" "$work/live.txt" "$period" 0.5 1e9 "$work/lead{lead}.mid" --truth "$work/truth.json")
    echo "$row $(sed -n 's/^xruns //p' "$work/probe.log") |"
done
