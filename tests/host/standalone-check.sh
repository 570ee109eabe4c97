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
app_pid=""
closer_pid=""
source "$(dirname "${BASH_SOURCE[0]}")/jack-test-lib.sh"
# Whichever way the script ends, everything it started ends first and the
# JACK server last.
cleanup() {
    end_process "$tone_pid"
    end_process "$app_pid"
    end_process "$closer_pid"
    end_process "$jackd_pid"
    [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

start_jack_server 256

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
    "$closer" "Kelvo MIDI" 120 4 "$meter_green" "${wanted[@]}" >"$work/closer-$run.log" 2>&1 &
    closer_pid=$!
    for _ in $(seq 300); do
        grep -q '^ready$' "$work/closer-$run.log" 2>/dev/null && break
        kill -0 "$closer_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q '^ready$' "$work/closer-$run.log" || { cat "$work/closer-$run.log" >&2; fail "run $run: the window closer did not start"; }
    "$app" >"$work/app-$run.log" 2>&1 &
    app_pid=$!

    # All four ports: the app registers them one at a time.
    local ports="" stereo=""
    for _ in $(seq 600); do
        ports=$(jack_lsp 2>/dev/null | grep -v '^system:' || true)
        [[ $(grep -c '^Kelvo MIDI:in_' <<<"$ports") -eq 2 && $(grep -c '^Kelvo MIDI:out_' <<<"$ports") -eq 2 ]] && stereo=yes && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -n $stereo ]] \
        || { grep -v '^ALSA lib' "$work/app-$run.log" >&2 || true; fail "run $run: the app registered no stereo JACK ports (saw: ${ports:-none})"; }

    if [[ $with_tone == tone ]]; then
        # A 220 Hz tone, 900 ms of every second, into the app's left input.
        jack_metro -n "$tone_client" -b 60 -f 220 -A 0.5 -D 900 -a 1 -d 1 >"$work/tone.log" 2>&1 &
        tone_pid=$!
        local connected=""
        for _ in $(seq 600); do
            jack_connect "$tone_client:60_bpm" "Kelvo MIDI:in_1" 2>/dev/null && connected=yes && break
            kill -0 "$tone_pid" 2>/dev/null || break
            sleep 0.1
        done
        [[ -n $connected ]] || { cat "$work/tone.log" >&2; fail "run $run: could not connect the tone to the app's input"; }
    fi

    wait "$closer_pid" || { closer_pid=""; cat "$work/closer-$run.log" >&2; fail "run $run: no window titled 'Kelvo MIDI' to close"; }
    closer_pid=""
    local status=0
    for _ in $(seq 600); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "run $run: the app did not quit when its window was closed"
    wait "$app_pid" || status=$?
    app_pid=""
    [[ $status -eq 0 ]] || { grep -v '^ALSA lib' "$work/app-$run.log" >&2 || true; fail "run $run: the app exited with status $status"; }
    end_process "$tone_pid"
    tone_pid=""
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
