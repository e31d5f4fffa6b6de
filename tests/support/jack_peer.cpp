// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/jack_peer.h"

#include "support/jack_event_bytes.h"

#include <jack/midiport.h>

#include <thread>

namespace ondrel::test {

// Runs a libjack client whose process callback does the MIDI work, while test threads hand events
// over and read results back. send() and send_cycle() leave events under mutex_, and process()
// writes them into the port buffers on JACK's thread; for a sink it copies arriving events into
// received_. The counters and the flood switch are atomics, so they can be polled without the
// mutex. Ports and names are filled before activation and stay unchanged afterwards.
JackPeer::JackPeer(const std::string& client, bool source, Options options)
    : source_(source), options_(options) {
    jack_status_t status{};
    // A name already taken makes the open fail instead of yielding a renamed client, so a port
    // name chosen in advance stays right.
    client_ = jack_client_open(
        client.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < options_.ports; ++i) {
        std::string port = source ? "out" : "in";
        if (options_.ports > 1) {
            port += std::to_string(i + 1);
        }
        ports_.push_back(jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                            source ? JackPortIsOutput : JackPortIsInput, 0));
        names_.push_back(jack_port_name(ports_.back()));
    }
    // Room for 65536 records, so that up to there push_back in the process callback does not have
    // to move the list.
    received_.reserve(1 << 16);
    // The callback has to be set while the client is inactive. From activation on process() may
    // run, and it uses the ports registered above.
    jack_set_process_callback(client_, &JackPeer::process, this);
    jack_activate(client_);
}

JackPeer::~JackPeer() {
    if (client_ != nullptr) {
        jack_client_close(client_);
    }
}

const std::string& JackPeer::name(std::size_t port) const {
    static const std::string none;
    return port < names_.size() ? names_[port] : none;
}

// Keeps the low 14 bits as two 7-bit data bytes: 300 becomes 0xA0, 44, 2, which number_of() turns
// back into 44 | (2 << 7) = 300. 16384 wraps to 0.
std::array<std::uint8_t, 3> JackPeer::numbered(std::uint32_t n) {
    n &= 0x3FFF;
    return {0xA0, static_cast<std::uint8_t>(n & 0x7F), static_cast<std::uint8_t>(n >> 7)};
}

int JackPeer::number_of(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 3 || bytes[0] != 0xA0) {
        return -1;
    }
    return bytes[1] | (bytes[2] << 7);
}

void JackPeer::send(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(bytes));
}

// A handshake through batch_ready_: set here, cleared by process() once it has gone through the
// batch and stored sent_at_. Use it from one thread at a time, since a second batch replaces a
// pending one. On a sink nothing takes the batch, so the wait runs out.
std::optional<jack_nframes_t> JackPeer::send_cycle(std::vector<TimedEvent> events) {
    {
        std::lock_guard lock(mutex_);
        batch_ = std::move(events);
        batch_ready_ = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (!batch_ready_) {
                return sent_at_;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

std::vector<Received> JackPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::vector<std::uint8_t>> JackPeer::received_bytes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(received_.size());
    for (const Received& r : received_) {
        out.push_back(r.bytes);
    }
    return out;
}

// process() appends a record before it counts it, so a received() after success holds at least
// `count` records, unless clear() came between.
bool JackPeer::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received_count() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void JackPeer::clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
    received_count_.store(0);
}

int JackPeer::process(jack_nframes_t nframes, void* arg) {
    auto* self = static_cast<JackPeer*>(arg);
    std::lock_guard lock(self->mutex_);
    const jack_nframes_t start = jack_last_frame_time(self->client_);
    for (jack_port_t* port : self->ports_) {
        void* buffer = jack_port_get_buffer(port, nframes);
        if (self->source_) {
            // An output buffer has to be cleared in each cycle before events are written, even
            // when there is nothing to send.
            jack_midi_clear_buffer(buffer);
            continue;
        }
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, buffer, i) == 0) {
                self->received_.push_back(
                    {start, event.time, self->cycles_.load(), jack_event_bytes(event)});
                self->received_count_.fetch_add(1);
            }
        }
    }
    if (self->source_) {
        void* first = jack_port_get_buffer(self->ports_[0], nframes);
        // What does not fit this cycle's buffer waits for the next one, in
        // order, as it would on a controller's wire.
        std::size_t written = 0;
        while (written < self->queued_.size()) {
            const auto& bytes = self->queued_[written];
            if (jack_midi_event_write(first, 0, bytes.data(), bytes.size()) != 0) {
                if (jack_midi_get_event_count(first) > 0) {
                    break;
                }
                // Larger than an empty buffer: it can never go.
            }
            ++written;
        }
        // With three messages queued and the third not fitting, written is 2 and the third becomes
        // the front of the queue.
        self->queued_.erase(self->queued_.begin(),
                            self->queued_.begin() + static_cast<std::ptrdiff_t>(written));
        if (self->batch_ready_) {
            for (const TimedEvent& e : self->batch_) {
                void* buffer = jack_port_get_buffer(self->ports_[e.port], nframes);
                jack_midi_event_write(buffer, e.frame, e.bytes.data(), e.bytes.size());
            }
            self->sent_at_ = start;
            self->batch_ready_ = false;
        }
        if (self->flooding_.load()) {
            const int per_cycle = self->options_.per_cycle;
            for (int i = 0; i < per_cycle; ++i) {
                // Spaces the messages evenly inside the cycle: with 256 frames and per_cycle 2
                // they fall on frames 85 and 170.
                const auto frame = static_cast<jack_nframes_t>((i + 1) * nframes / (per_cycle + 1));
                const auto bytes = self->options_.flood(self->sent_.load());
                // A refused write leaves sent_ as it is, so the same number is tried again and the
                // sequence has no gap.
                if (jack_midi_event_write(first, frame, bytes.data(), bytes.size()) == 0) {
                    self->sent_.fetch_add(1);
                }
            }
        }
    }
    self->cycles_.fetch_add(1);
    return 0;
}

}  // namespace ondrel::test
