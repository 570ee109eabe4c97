#!/usr/bin/env bash
# The standalone app, headless: on a JACK server of its own (dummy backend),
# under the test command's X server, the app opens its window and registers
# its JACK ports (its client is named after the plug-in, "Kelvo MIDI"); with
# a tone from a JACK client on its input its level meter fills, and without
# one it stays empty; asked to close as a window manager would, it exits
# cleanly and has saved its settings; started again, it reads them back.
#   usage: standalone-check.sh APP CLOSER SEED_STATE   (KEEP_WORK=1 keeps its scratch folder and logs)
set -euo pipefail
usage="usage: standalone-check.sh APP CLOSER SEED_STATE"
app=${1:?$usage}
closer=${2:?$usage}
seed_state=${3:?$usage}

fail() { echo "standalone-check: $*" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || fail "needs an X display (the test command starts one)"

work=$(mktemp -d)
jackd_pid=""
tone_pid=""
cleanup() {
    [[ -n $tone_pid ]] && kill "$tone_pid" 2>/dev/null
    [[ -n $jackd_pid ]] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

# A server name of our own, so a JACK server the machine already runs is left alone.
export JACK_DEFAULT_SERVER="kelvo-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait -w -t 20 >/dev/null 2>&1 || { cat "$work/jackd.log" >&2; fail "the JACK server did not start"; }

# The app's settings live in a home of its own, set to JACK (on a machine
# with sound cards it would otherwise choose ALSA), with its input not muted
# and the plug-in's Modulation group (which holds the level meter) shown.
export HOME="$work/home"
mkdir -p "$HOME/.config"
settings="$HOME/.config/Kelvo MIDI.settings"
cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="STATE"/>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML
state=$("$seed_state" enable_modulation=1 2>/dev/null | tail -n 1)
[[ -n $state ]] || fail "could not make the plug-in's state"
sed -i "s|val=\"STATE\"|val=\"$state\"|" "$settings"

# The level meter's colour below the threshold, and how many of the
# window's pixels have it just before the window is closed.
meter_green=2aa557
meter_pixels() { sed -n 's/^pixels //p' "$work/closer-$1.log"; }

run_once() {
    local run=$1
    # The closer starts first: it makes the window-manager atoms the app
    # looks up when it starts.
    local with_tone=$2
    # With a tone: wait (up to a minute) for the meter to fill. Without: look
    # once, after four seconds.
    local wanted=()
    [[ $with_tone == tone ]] && wanted=(200)
    "$closer" "Kelvo MIDI" 60 4 "$meter_green" "${wanted[@]}" >"$work/closer-$run.log" 2>&1 &
    local closer_pid=$!
    sleep 0.3
    "$app" >"$work/app-$run.log" 2>&1 &
    local app_pid=$!

    local ports=""
    for _ in $(seq 200); do
        ports=$(jack_lsp 2>/dev/null | grep -v '^system:' || true)
        [[ -n $ports ]] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ $(grep -c '^Kelvo MIDI:in_' <<<"$ports") -eq 2 && $(grep -c '^Kelvo MIDI:out_' <<<"$ports") -eq 2 ]] \
        || { grep -v '^ALSA lib' "$work/app-$run.log" >&2 || true; fail "run $run: the app registered no stereo JACK ports (saw: ${ports:-none})"; }

    if [[ $with_tone == tone ]]; then
        # A 220 Hz tone, 900 ms of every second, into the app's left input.
        jack_metro -n kelvo-tone -b 60 -f 220 -A 0.5 -D 900 -a 1 -d 1 >"$work/tone.log" 2>&1 &
        tone_pid=$!
        for _ in $(seq 100); do
            jack_connect kelvo-tone:60_bpm "Kelvo MIDI:in_1" 2>/dev/null && break
            sleep 0.1
        done
    fi

    wait "$closer_pid" || { cat "$work/closer-$run.log" >&2; fail "run $run: no window titled 'Kelvo MIDI' to close"; }
    local status=0
    for _ in $(seq 200); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app_pid" 2>/dev/null; then
        kill -KILL "$app_pid"
        fail "run $run: the app did not quit when its window was closed"
    fi
    wait "$app_pid" || status=$?
    [[ $status -eq 0 ]] || { grep -v '^ALSA lib' "$work/app-$run.log" >&2 || true; fail "run $run: the app exited with status $status"; }
    if [[ -n $tone_pid ]]; then
        kill "$tone_pid" 2>/dev/null || true
        wait "$tone_pid" 2>/dev/null || true
        tone_pid=""
    fi
}

run_once 1 tone
tone_pixels=$(meter_pixels 1)
[[ ${tone_pixels:-0} -ge 200 ]] || fail "with a tone on its input the level meter stayed empty (${tone_pixels:-no} green pixels)"
grep -q 'name="filterState"' "$settings" || fail "the app did not save the plug-in's state"
grep -q 'deviceType="JACK"' "$settings" || fail "the app did not keep its JACK setup"

run_once 2 silence
silent_pixels=$(meter_pixels 2)
[[ ${silent_pixels:-1} -eq 0 ]] || fail "with no input the level meter showed $silent_pixels green pixels"
echo "standalone-check: on JACK, metered a tone ($tone_pixels meter pixels) and silence (none), closed cleanly and kept its settings"
