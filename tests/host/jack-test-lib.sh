# Shared by the JACK checks (sourced): ending processes and a JACK server of
# the script's own. The script defines fail() and $work before sourcing.

# Ends a process and waits for it (killing it if it lingers).
end_process() {
    local pid=$1
    [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Starts a JACK server (dummy backend) under a name of our own, so a server
# the machine already runs is left alone; sets jackd_pid. End it last, after
# its clients, so none is left attached to a dying server (which leaves its
# entries in JACK's shared-memory registry).
#   usage: start_jack_server PERIOD
start_jack_server() {
    export JACK_DEFAULT_SERVER="kelvo-test-$$"
    export JACK_NO_AUDIO_RESERVATION=1
    # A client timeout of 10 s: under load a client can take long to answer,
    # and the default (half a second) would drop it.
    jackd --no-realtime -t 10000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$1" >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    # Polled rather than jack_wait'd: JACK2 names a client's socket after the
    # client and the user, not the server, so a client opening at the same
    # moment under the same name on another server (another run's) is
    # refused; the next try gets through.
    for _ in $(seq 600); do
        jack_lsp >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    cat "$work/jackd.log" >&2
    fail "the JACK server did not start within a minute"
}

# Our own test clients take names of this run's own, for the same reason.
probe_client="kelvo-probe-$$"
tone_client="kelvo-tone-$$"

# Waits for a command to succeed: up to two minutes, or $limit seconds;
# then fails, naming what it waited for.
#   usage: [limit=SECONDS] wait_until WHAT COMMAND ...
wait_until() {
    local what=$1
    shift
    for _ in $(seq $((${limit:-120} * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "gave up waiting for $what"
}
