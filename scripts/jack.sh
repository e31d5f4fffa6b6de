#!/usr/bin/env bash
# scripts/jack.sh start|stop: a JACK server with the dummy driver for the tests
# that need real MIDI ports. "start" leaves a server that was already running
# alone and remembers whether it started one, so "stop" only stops its own.
set -uo pipefail
pidfile="${TMPDIR:-/tmp}/ondrel-test-jackd.pid"
case "${1:-}" in
start)
    if jack_lsp >/dev/null 2>&1; then
        echo "JACK server already running"
        exit 0
    fi
    jackd --no-realtime -d dummy -r 48000 -p 256 >"${TMPDIR:-/tmp}/ondrel-test-jackd.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 1 50); do
        if jack_lsp >/dev/null 2>&1; then
            echo "JACK dummy server started (pid $(cat "$pidfile"))"
            exit 0
        fi
        sleep 0.2
    done
    echo "JACK dummy server did not come up:" >&2
    cat "${TMPDIR:-/tmp}/ondrel-test-jackd.log" >&2
    exit 1
    ;;
stop)
    if [ -f "$pidfile" ]; then
        kill "$(cat "$pidfile")" 2>/dev/null
        rm -f "$pidfile"
        echo "JACK dummy server stopped"
    fi
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
