#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/pipewire.sh start [--stock]|stop|run CMD...: a headless PipeWire
# server whose JACK side the tests and benchmarks can use instead of jackd.
#
#   start  starts `pipewire` with a private runtime and config folder (quantum
#          256 at 48 kHz, driven by PipeWire's dummy driver), so nothing on
#          the machine sees it unless pointed at it. A jackd that runs is left
#          alone: PipeWire's JACK library is only loaded by what `run` starts.
#          With --stock the graph keeps Debian 12's clock settings instead
#          (quantum 1024, min-quantum 16, max-quantum 2048 at 48 kHz), so
#          it runs at 1024 frames unless a client asks for less.
#   run    runs CMD through pw-jack against that server (on the forced
#          quantum with PIPEWIRE_QUANTUM=256/48000, on --stock with nothing
#          asked for).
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

# Runs (execs) a JACK client of `run`: on the forced quantum it asks for
# that quantum too; on the stock server it is left to its own requests.
exec_client() {
    if [ "$(cat "$state/mode" 2>/dev/null)" = stock ]; then
        exec env "$@"
    fi
    exec env PIPEWIRE_QUANTUM=256/48000 "$@"
}

# True when the server answers a JACK client.
answers() {
    server_env pw-jack jack_lsp >/dev/null 2>&1
}

case "${1:-}" in
start)
    mode=forced
    case "${2:-}" in
    "") ;;
    --stock) mode=stock ;;
    *)
        echo "usage: $0 start [--stock]" >&2
        exit 2
        ;;
    esac
    if [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; then
        echo "PipeWire test server already running (pid $(cat "$state/pid"))"
        exit 0
    fi
    rm -rf "$state"
    mkdir -p "$runtime" "$state/config/pipewire/pipewire.conf.d"
    chmod 700 "$runtime"
    echo "$mode" >"$state/mode"
    if [ "$mode" = stock ]; then
        # Debian 12's /usr/share/pipewire/pipewire.conf: the defaults it
        # leaves commented out (rate 48000, quantum 1024, max-quantum 2048)
        # and the one it sets (min-quantum 16), written out. Its vm.overrides
        # would raise min-quantum to 1024 inside a virtual machine, which a
        # CI runner may be; the desktop this stands for is none.
        quantum=1024 min_quantum=16 max_quantum=2048
        more="    vm.overrides              = { default.clock.min-quantum = 16 }"
    else
        # The graph runs at one fixed quantum, as the dummy jackd does.
        quantum=256 min_quantum=256 max_quantum=256 more=""
    fi
    cat >"$state/config/pipewire/pipewire.conf.d/ondrel-test.conf" <<EOF
context.properties = {
    default.clock.rate        = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum     = $quantum
    default.clock.min-quantum = $min_quantum
    default.clock.max-quantum = $max_quantum
$more
    support.dbus              = false
}
EOF
    # Started straight from here (env execs pipewire), so $! is the server.
    env XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime" \
        XDG_CONFIG_HOME="$state/config" pipewire >"$state/log" 2>&1 &
    echo $! >"$state/pid"
    for _ in $(seq 1 50); do
        if answers; then
            echo "PipeWire test server started ($mode clock, pid $(cat "$state/pid"), runtime $runtime)"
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
    exec_client XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime" pw-jack "$@"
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
    echo "usage: $0 start [--stock]|stop|run CMD..." >&2
    exit 2
    ;;
esac
