// SPDX-License-Identifier: GPL-3.0-or-later
// A plain libjack client that stands for a controller or a synth in the JACK
// tests: it sends and records in its own process callback, so a test can
// send at exact frames, flood without a test thread, and see the frame and
// cycle of what arrives.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ondrel::test {

// An event to send: on which of the peer's ports, at which frame of the cycle.
struct TimedEvent {
    std::size_t port = 0;
    jack_nframes_t frame = 0;
    std::vector<std::uint8_t> bytes;
};

// An event a sink received.
struct Received {
    jack_nframes_t cycle_start = 0;  // jack_last_frame_time of the cycle
    jack_nframes_t offset = 0;       // the event's frame within it
    std::uint64_t cycle = 0;         // how many cycles this client had run before
    std::vector<std::uint8_t> bytes;
};

// A libjack client under exactly the name given (unique_name() makes one no
// other test uses), with MIDI ports of one direction: a source's are "out"
// (or "out1", "out2", ... when it has several), a sink's "in" likewise.
//
// A source sends, in this order within a cycle: what send() queued (port 0,
// frame 0; what the cycle's buffer cannot take waits for the next cycle), the events of send_cycle(), and while flooding `per_cycle`
// messages on port 0 spread over the cycle, the n-th made by `flood` from n.
// A sink keeps everything it receives, in order.
class JackPeer {
  public:
    using FloodMessage = std::array<std::uint8_t, 3> (*)(std::uint32_t n);

    struct Options {
        std::size_t ports = 1;
        int per_cycle = 2;
        FloodMessage flood = &JackPeer::numbered;
    };

    JackPeer(const std::string& client, bool source) : JackPeer(client, source, Options{}) {}
    JackPeer(const std::string& client, bool source, Options options);
    ~JackPeer();
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    // False when no server took the client; it then has no ports.
    bool ok() const { return client_ != nullptr; }
    const std::string& name(std::size_t port = 0) const;  // "client:port"
    jack_nframes_t period() const { return jack_get_buffer_size(client_); }
    // Cycles this client has run so far.
    std::uint64_t cycles() const { return cycles_.load(); }

    // Source: Polyphonic Key Pressure on channel 1 carrying the 14-bit number
    // n in its note and pressure bytes, the default flood.
    static std::array<std::uint8_t, 3> numbered(std::uint32_t n);
    // The number such a message carries, or -1.
    static int number_of(const std::vector<std::uint8_t>& bytes);
    void flood(bool on) { flooding_.store(on); }
    // Flood messages sent so far (the number the next one gets).
    std::uint32_t sent() const { return sent_.load(); }
    // Queues bytes for the next cycle, without waiting for it.
    void send(std::vector<std::uint8_t> bytes);
    // Sends the events (in frame order per port) in one coming cycle; the
    // start frame of that cycle, or nullopt when no cycle took them in 3 s.
    std::optional<jack_nframes_t> send_cycle(std::vector<TimedEvent> events);

    // Sink: what arrived, in order.
    std::vector<Received> received() const;
    std::vector<std::vector<std::uint8_t>> received_bytes() const;
    std::size_t received_count() const { return received_count_.load(); }
    // Waits until `count` events arrived; false when `timeout` passed first.
    bool wait_for(std::size_t count,
                  std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;
    void clear();

  private:
    static int process(jack_nframes_t nframes, void* arg);

    bool source_;
    Options options_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<std::string> names_;
    std::atomic<bool> flooding_{false};
    std::atomic<std::uint32_t> sent_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::size_t> received_count_{0};
    mutable std::mutex mutex_;  // a test client: the real-time rules are the engine's
    std::vector<std::vector<std::uint8_t>> queued_;
    std::vector<TimedEvent> batch_;
    bool batch_ready_ = false;
    jack_nframes_t sent_at_ = 0;
    std::vector<Received> received_;
};

}  // namespace ondrel::test
