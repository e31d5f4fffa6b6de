#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/pipewire.sh start|stop|run CMD...: a headless PipeWire server whose
# JACK side the tests and benchmarks can use instead of jackd.
#
#   start  starts `pipewire` with a private runtime and config folder (quantum
#          256 at 48 kHz, driven by PipeWire's dummy driver), so nothing on
#          the machine sees it unless pointed at it. A jackd that runs is left
#          alone: PipeWire's JACK library is only loaded by what `run` starts.
#   run    runs CMD through pw-jack against that server.
#   stop   stops the server this checkout started and removes its folder.
#
# Every checkout gets its own server, so two work trees can run this at once.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
key="$(printf '%s' "$root" | cksum | cut -d' ' -f1)"
state="${TMPDIR:-/tmp}/ondrel-pipewire-$key"  # pid, log and the runtime folder
runtime="$state/runtime"

server_env() {
    env XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime" \
        XDG_CONFIG_HOME="$state/config" "$@"
}

# True when the server answers a JACK client.
answers() {
    server_env PIPEWIRE_QUANTUM=256/48000 pw-jack jack_lsp >/dev/null 2>&1
}

case "${1:-}" in
start)
    if [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; then
        echo "PipeWire test server already running (pid $(cat "$state/pid"))"
        exit 0
    fi
    rm -rf "$state"
    mkdir -p "$runtime" "$state/config/pipewire/pipewire.conf.d"
    chmod 700 "$runtime"
    # The graph runs at one fixed quantum, as the dummy jackd does.
    cat >"$state/config/pipewire/pipewire.conf.d/ondrel-test.conf" <<'EOF'
context.properties = {
    default.clock.rate        = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum     = 256
    default.clock.min-quantum = 256
    default.clock.max-quantum = 256
    support.dbus              = false
}
EOF
    # Started straight from here (env execs pipewire), so $! is the server.
    env XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime" \
        XDG_CONFIG_HOME="$state/config" pipewire >"$state/log" 2>&1 &
    echo $! >"$state/pid"
    for _ in $(seq 1 50); do
        if answers; then
            echo "PipeWire test server started (pid $(cat "$state/pid"), runtime $runtime)"
            exit 0
        fi
        if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then
            break
        fi
        sleep 0.2
    done
    echo "PipeWire test server did not come up:" >&2
    cat "$state/log" >&2
    kill "$(cat "$state/pid")" 2>/dev/null
    exit 1
    ;;
run)
    shift
    if [ ! -d "$runtime" ]; then
        echo "PipeWire test server not started (scripts/pipewire.sh start)" >&2
        exit 1
    fi
    exec env XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime" \
        PIPEWIRE_QUANTUM=256/48000 pw-jack "$@"
    ;;
stop)
    if [ -f "$state/pid" ]; then
        pid="$(cat "$state/pid")"
        if [ "$(ps -p "$pid" -o comm= 2>/dev/null)" = pipewire ]; then
            kill "$pid" 2>/dev/null
        fi
        for _ in $(seq 1 25); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        rm -rf "$state"
        echo "PipeWire test server stopped"
    fi
    ;;
*)
    echo "usage: $0 start|stop|run CMD..." >&2
    exit 2
    ;;
esac
