#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs every test. The tests
# run on the AddressSanitizer + UBSan build (build/asan, everything: core,
# window, player, benchmarks), so a memory fault or undefined behaviour fails
# them at once; ONDREL_TEST_PRESET=dev runs them on the plain debug build
# instead, for a quicker loop while developing. The tests over real MIDI
# ports need a JACK server: one with the dummy driver is started here
# (unless one already runs) and stopped again at the end. Then the
# JACK-labelled tests run once more over PipeWire's JACK (pw-jack), on a
# private headless PipeWire server started and stopped here as well
# (ONDREL_PIPEWIRE_TESTS=0 leaves that round out), and the tests labelled
# pipewire_stock on a second one with Debian's stock clock settings. Then
# the Debian package is built and checked as CI checks it,
# scripts/package_check.sh, in build/release (ONDREL_PACKAGE_TESTS=0 leaves
# that round out). Then the core's tests under ThreadSanitizer, through
# scripts/sanitize.sh, in build/tsan (ONDREL_SANITIZER_TESTS=0 leaves that
# round out). Last, the tests of the JACK process callback under
# RealtimeSanitizer, through scripts/rtsan.sh, in build/rtsan (clang 22,
# installed by it; ONDREL_RTSAN_TESTS=0 leaves that round out). The
# arguments go to the first ctest only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
preset="${ONDREL_TEST_PRESET:-asan}"
case "$preset" in
asan | dev) ;;
*)
    echo "ONDREL_TEST_PRESET must be asan or dev, not '$preset'" >&2
    exit 2
    ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
bash scripts/jack.sh start
trap 'bash scripts/jack.sh stop; bash scripts/pipewire.sh stop' EXIT
# The stock PipeWire round below runs the pipewire_stock tests; on jackd they
# would only skip.
ctest --preset "$preset" -j2 -LE pipewire_stock "$@"

if [ "${ONDREL_PIPEWIRE_TESTS:-1}" != 0 ]; then
    # Our jackd is not needed any more; PipeWire's JACK clients never reach it.
    bash scripts/jack.sh stop
    bash scripts/pipewire.sh start
    # Only the tests of the native back-end (libjack in the process cycle,
    # the default over JACK), the player's among them: the ondrel-player
    # they start inherits pw-jack's environment. The programs over RtMidi's
    # JACK ports (midi_rtmidi_ports_test, engine_jack_test,
    # window_learn_jack_test) are left out:
    # PipeWire's libjack makes a port known to the other clients only a
    # little after jack_port_register returns, so connecting a port that
    # RtMidi has just opened fails now and then, and RtMidi's output process
    # callback hits "mb != NULL" in jack_midi_clear_buffer while its port is
    # still being set up; on jackd both happen synchronously. The server
    # fault, reconnect, player restart and RtMidi send bound tests start,
    # stop and kill jackd servers of their own, which PipeWire's libjack
    # cannot reach.
    echo "=== The native JACK back-end's tests over PipeWire's JACK"
    # PipeWire's libjack leaves allocations of closed clients behind; the
    # leak check passes over those frames only (see the file). A port that
    # a test client has just registered reaches the other clients a little
    # later over PipeWire, now and then after the engine looked: a program
    # that fails is run once more, and only a second failure counts.
    LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_pipewire.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
        bash scripts/pipewire.sh run ctest --preset "$preset" -L jack --repeat until-pass:2 \
            -E '^(midi_rtmidi_ports_test|midi_rtmidi_send_test|engine_jack_test|window_learn_jack_test|engine_jack_faults_test|engine_jack_reconnect_test|player_restart_test)$' "$@"
    bash scripts/pipewire.sh stop

    # The period Ondrel asks a graph with Debian's stock clock settings for
    # (1,024 frames unless a client asks for less), measured as a loop
    # through the player's own ports, with a file of "period": 1024 as the
    # control.
    echo "=== The period asked of a stock PipeWire graph"
    bash scripts/pipewire.sh start --stock
    LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_pipewire.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
        bash scripts/pipewire.sh run ctest --preset "$preset" -L pipewire_stock "$@"
    # The ThreadSanitizer round below needs neither the PipeWire server nor its CPU.
    bash scripts/pipewire.sh stop
fi

if [ "${ONDREL_PACKAGE_TESTS:-1}" != 0 ]; then
    # The Debian package as a distribution checks it: built in the release
    # tree with Debian's hardening flags (the benchmarks are compiled there
    # too), lintian with no error or warning, the desktop entry and the
    # AppStream metainfo validated, and both programs run from a temporary
    # install root.
    echo "=== The Debian package"
    bash scripts/package_check.sh
fi

if [ "${ONDREL_SANITIZER_TESTS:-1}" != 0 ]; then
    # The first round ran under AddressSanitizer already unless told otherwise.
    if [ "$preset" = asan ]; then
        bash scripts/sanitize.sh tsan
    else
        bash scripts/sanitize.sh asan tsan
    fi
fi

if [ "${ONDREL_RTSAN_TESTS:-1}" != 0 ]; then
    # No allocation, lock or system call on the process thread: any
    # RealtimeSanitizer report fails the round.
    bash scripts/rtsan.sh
fi
