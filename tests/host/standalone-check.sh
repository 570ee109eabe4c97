#!/usr/bin/env bash
# The standalone app, headless: on a JACK server of its own (dummy backend),
# under the test command's X server, the app opens its window, registers its
# JACK ports and runs; asked to close as a window manager would, it exits
# cleanly and has saved its settings; started again, it reads them back.
# Its JACK client is named after the plug-in ("Kelvo MIDI").
#   usage: standalone-check.sh APP CLOSER
set -euo pipefail
app=${1:?usage: standalone-check.sh APP CLOSER}
closer=${2:?usage: standalone-check.sh APP CLOSER}

fail() { echo "standalone-check: $*" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || fail "needs an X display (the test command starts one)"

work=$(mktemp -d)
jackd_pid=""
cleanup() {
    [[ -n $jackd_pid ]] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A server name of our own, so a JACK server the machine already runs is left alone.
export JACK_DEFAULT_SERVER="kelvo-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait -w -t 20 >/dev/null 2>&1 || { cat "$work/jackd.log" >&2; fail "the JACK server did not start"; }

# The app's settings live in a home of its own, set to JACK (on a machine
# with sound cards it would otherwise choose ALSA).
export HOME="$work/home"
mkdir -p "$HOME/.config"
settings="$HOME/.config/Kelvo MIDI.settings"
cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML

run_once() {
    local run=$1
    # The closer starts first: it makes the window-manager atoms the app
    # looks up when it starts.
    "$closer" "Kelvo MIDI" 60 4 >"$work/closer-$run.log" 2>&1 &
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
}

run_once 1
grep -q 'name="filterState"' "$settings" || fail "the app did not save the plug-in's state"
grep -q 'deviceType="JACK"' "$settings" || fail "the app did not keep its JACK setup"
run_once 2
echo "standalone-check: opened on JACK, closed cleanly and kept its settings, twice"
