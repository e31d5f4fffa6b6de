#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/jack.sh start|stop: a JACK server with the dummy driver for the tests
# that need real MIDI ports. "start" leaves a server that was already running
# alone and remembers whether it started one, so "stop" only stops its own.
set -uo pipefail
# The pid file is this checkout's own: another work tree that finds our server
# running, or whose server we found running, never stops the other's.
root="$(cd "$(dirname "$0")/.." && pwd)"
pidfile="${TMPDIR:-/tmp}/ondrel-test-jackd-$(printf '%s' "$root" | cksum | cut -d' ' -f1).pid"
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
        pid="$(cat "$pidfile")"
        if [ "$(ps -p "$pid" -o comm= 2>/dev/null)" = jackd ]; then
            kill "$pid" 2>/dev/null
        fi
        rm -f "$pidfile"
        echo "JACK dummy server stopped"
    fi
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
