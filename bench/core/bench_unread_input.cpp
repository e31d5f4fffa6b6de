// SPDX-License-Identifier: GPL-3.0-or-later
// Memory of an RtMidi input over JACK that nobody reads: a test controller
// floods it with Control Changes, and the program prints how much the
// resident memory grew, once while the port queues (a reader that is merely
// slow) and once after stop_queueing() (the engine calls it when a port's
// reader has ended). Run it against a JACK server (the dummy driver will do).
//
// Usage: bench_unread_input [--messages N]   (default 300,000)
#include "midi/midi_ports.h"

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
    }
    return 0;
}

// KB the process grew by while `messages` went into an input opened on the
// controller's port, with queueing stopped first or not.
long growth(std::size_t messages, bool stop_queueing) {
    const std::string client = "bench-unread-" + std::to_string(stop_queueing);
    RtMidiOut controller(RtMidi::UNIX_JACK, client);
    controller.openVirtualPort("out");
    auto backend = ondrel::make_rtmidi_backend(client + "-ondrel");
    std::string name;
    for (const std::string& listed : backend->input_names()) {
        if (listed.find(client + ":out") != std::string::npos) {
            name = listed;
        }
    }
    auto input = backend->open_input(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (stop_queueing) {
        input->stop_queueing();
    }
    const long before = resident_kb();
    for (std::size_t i = 0; i < messages; ++i) {
        const unsigned char cc[3] = {0xB0, 1, static_cast<unsigned char>(i % 128)};
        controller.sendMessage(cc, 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long grown = resident_kb() - before;
    input->close();
    return grown;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t messages = 300'000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0) {
            messages = std::stoul(argv[i + 1]);
        }
    }
    const long queueing = growth(messages, false);
    const long stopped = growth(messages, true);
    std::printf("%zu messages into an unread input: resident memory +%ld KB while it queues, "
                "+%ld KB after stop_queueing()\n",
                messages, queueing, stopped);
    return 0;
}
