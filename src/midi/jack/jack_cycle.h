// SPDX-License-Identifier: GPL-3.0-or-later
// The state the JACK process callback works on, and the callback itself.
// Everything the real-time thread touches is allocated before a port is
// published to it: fixed slot tables, per-output byte rings, the carry-over
// buffer and each input's stream decoder. Internal to the JACK back-end.
#pragma once

#include "midi/jack/bounded_mutex.h"
#include "midi/jack/jack_server_calls.h"
#include "midi/midi_ports.h"
#include "midi/stream_decoder.h"
#include "util/realtime.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::jack_detail {

constexpr std::size_t kMaxInputs = 64;
constexpr std::size_t kMaxOutputs = 64;
constexpr std::size_t kPendingBytes = std::size_t{1} << 16;  // per output, power of two
constexpr std::size_t kCarryBytes = std::size_t{1} << 18;
constexpr std::size_t kCarryEvents = 4096;
// What our outputs that feed our inputs wrote, kept for this many cycles
// after the one they were written in, and at most this many messages.
constexpr std::uint64_t kEchoCycles = 2;
constexpr std::size_t kEchoes = 512;
// How long a closing thread waits for the process thread (or the server).
constexpr std::chrono::milliseconds kBoundedWait{200};
// No cycle for this long (and a few periods) means the server does not run.
constexpr std::chrono::milliseconds kStallWait{20};

// Single-producer single-consumer ring of length-prefixed byte records.
// Positions only grow; the capacity is a power of two.
class ByteRing {
  public:
    void init(std::size_t capacity);  // once, before the ring is shared
    bool initialized() const { return data_ != nullptr; }
    // Producer side. False when the record does not fit right now.
    bool push(const std::uint8_t* bytes, std::size_t size);
    bool empty() const ONDREL_NONBLOCKING;
    // Consumer side (the process thread): the size of the oldest record (0
    // when none), copying it out, and dropping it.
    std::size_t front_size() const ONDREL_NONBLOCKING;
    void copy_front(std::uint8_t* out, std::size_t size) const ONDREL_NONBLOCKING;
    void pop() ONDREL_NONBLOCKING;
    // Drops everything; only while neither side uses the ring.
    void reset();

  private:
    void read(std::size_t pos, std::uint8_t* out, std::size_t n) const ONDREL_NONBLOCKING;
    void write(std::size_t pos, const std::uint8_t* in, std::size_t n);

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::atomic<std::size_t> head_{0};  // consumer position
    std::atomic<std::size_t> tail_{0};  // producer position
};

// What an input and an output slot share: the own port, and the other
// client's port it is connected to.
struct PortSlot {
    std::atomic<bool> published{false};
    jack_port_t* port = nullptr;  // set before published
    bool taken = false;           // under Core::slots_mutex
    // The other client's port ("client:port"), empty for a port of our own
    // that others connect to; under Core::ends_mutex, set before published.
    std::string other;
    // Set when a port or client went away and took this slot's connection
    // along; cleared before published.
    std::atomic<bool> other_unregistered{false};
    // The name the engine opened it under ("Ondrel Virtual In", or the other
    // client's port), for the line about a loop; as `other`.
    std::string selected;
    // The slots on the other side connected straight to this one's port:
    // an output's inputs, an input's outputs, one bit each. Written under
    // Core::ends_mutex, read by the process thread.
    std::atomic<std::uint64_t> looped{0};
};

struct InputSlot : PortSlot {
    // The port the engine knows, named in its drop reports; set before published.
    const MidiInputPort* owner = nullptr;
    // Made on the slot's first use, reset before each publishing; the process
    // thread alone feeds it.
    std::unique_ptr<StreamDecoder> decoder;
    // Process thread only, for the merge of one cycle.
    void* buffer = nullptr;
    std::uint32_t count = 0;
    std::uint32_t next = 0;
    jack_midi_event_t head{};
};

struct OutputSlot : PortSlot {
    ByteRing pending;             // sends from other threads, written at frame 0
    // While set, every cycle clears the port's buffer, also after the slot
    // is unpublished: JACK hands an output buffer that a cycle leaves alone
    // to its readers again, so the last messages written would arrive twice.
    // Set before published; cleared once a whole cycle has emptied the
    // buffer after the last write, before the port is unregistered.
    std::atomic<bool> clearing{false};
    // The cycle (Core::cycle) that last wrote an event into the port's
    // buffer; 0 for none. Written by the process thread only.
    std::atomic<std::uint64_t> written_cycle{0};
    // The largest event an empty buffer of this port takes, measured each
    // cycle; 0 until the first cycle.
    std::atomic<std::size_t> room{0};
    std::mutex producer;          // senders only; the process thread never takes it
    // Process thread only: this cycle's buffer for sends made inside the cycle.
    void* buffer = nullptr;
    std::uint64_t buffer_cycle = 0;
};

struct CarriedEvent {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t input;  // the slot it came from
};

struct PortsChanged {
    std::mutex mutex;
    std::function<void()> call;
};

// Our outputs found connected straight to our inputs, on libjack's
// notification thread, until the engine takes them; shared by every client
// the back-end opens.
struct LoopNotices {
    std::mutex mutex;
    std::function<void()> found;
    std::vector<FeedbackLoop> loops;
};

// A message one of our looped outputs wrote: its bytes' fingerprint, the
// cycle, the output's slot, and the inputs that dropped it as it came back.
struct Echo {
    std::uint64_t print = 0;
    std::uint64_t cycle = 0;
    std::uint64_t dropped_on = 0;
    std::size_t output = 0;
};

struct Core {
    Core();

    jack_client_t* client = nullptr;
    std::string client_name;              // as JACK named it
    std::atomic<bool> dead{false};        // the server shut us down
    std::atomic<bool> closed{false};      // the back-end closed (or is closing) the client
    BoundedMutex api_mutex;               // around libjack calls made outside the cycle
    std::shared_ptr<ServerCalls> calls;   // the libjack calls that wait for the server
    std::chrono::microseconds period{0};  // one process cycle, as the client opened
    std::mutex slots_mutex;               // slot allocation
    // Around PortSlot::other and a slot's unpublishing, so that the
    // notification thread looks only at the connections of published slots.
    std::mutex ends_mutex;

    std::atomic<CycleSink*> sink{nullptr};
    // Called on libjack's notification thread when ports come or go; shared
    // by every client the back-end opens.
    std::shared_ptr<PortsChanged> ports_changed;
    std::shared_ptr<LoopNotices> loop_notices;
    std::atomic<std::uint64_t> seq{0};  // odd while the process callback runs
    std::atomic<std::uint64_t> carried_over{0};
    std::atomic<std::uint64_t> output_dropped{0};
    std::atomic<std::uint64_t> input_dropped{0};
    std::atomic<std::uint64_t> xruns{0};
    // The server's period, as the last cycle ran or the buffer size callback
    // reported it, and its rate (jack_clock.cpp); whether it is PipeWire's JACK.
    std::atomic<std::uint32_t> frames{0};
    std::atomic<std::uint32_t> rate{0};
    bool pipewire = false;  // set before the client is activated

    std::array<InputSlot, kMaxInputs> inputs;
    std::array<OutputSlot, kMaxOutputs> outputs;

    // Process thread only.
    std::uint64_t cycle = 0;
    jack_nframes_t frame = 0;  // the frame of the event being handed to the sink
    std::unique_ptr<std::uint8_t[]> carry_bytes;
    std::unique_ptr<CarriedEvent[]> carry_events;
    std::size_t carry_used = 0;
    std::size_t carry_count = 0;
    std::array<std::uint8_t, kMaxInputs> active{};
    std::size_t active_count = 0;
    std::array<Echo, kEchoes> echoes{};
    std::uint64_t echo_count = 0;  // written so far; the newest kEchoes are kept

    // The real-time thread's entry: it and everything it calls must not
    // allocate, lock or make a system call (proven by the rtsan build).
    static int process_callback(jack_nframes_t nframes, void* arg) noexcept ONDREL_NONBLOCKING;
    static int xrun_callback(void* arg) noexcept;
    static int buffer_size_callback(jack_nframes_t frames, void* arg) noexcept;
    static int sample_rate_callback(jack_nframes_t rate, void* arg) noexcept;
    static void shutdown_callback(void* arg) noexcept;
    static void registration_callback(jack_port_id_t port, int registered, void* arg) noexcept;
    static void client_registration_callback(const char* name, int registered, void* arg) noexcept;
    static void connect_callback(jack_port_id_t a, jack_port_id_t b, int connect,
                                 void* arg) noexcept;

    // Returns once a process cycle that was running at the call has ended;
    // false after kBoundedWait without that. At once from the process thread.
    bool wait_cycle_clear();
    // Waits while `pending` holds true, at most kBoundedWait, and gives up as
    // soon as no cycle has run for a while: the server stopped, and nothing
    // that waits for a cycle will see one.
    template <typename Pending>
    void wait_while_cycles_run(Pending pending);
    // Whether libjack may still be called for this client.
    bool usable() const { return !dead.load() && !closed.load(); }

    // A send from inside this core's cycle: written at the current frame.
    void send_in_cycle(OutputSlot& slot, const std::uint8_t* bytes,
                       std::size_t size) noexcept ONDREL_NONBLOCKING;

    // Off the process thread, once a slot was published: the loops its port
    // is already in (made before it was published, where the notification
    // came too early to find the slot).
    void find_loops();
    // Under ends_mutex, as a slot is unpublished: it is in no loop any more.
    void forget_loops(InputSlot& slot) noexcept;
    void forget_loops(OutputSlot& slot) noexcept;

  private:
    // On the notification thread, after a port or client came or went: marks
    // every published slot whose connection no longer stands, then tells
    // whoever watches the port lists.
    void ports_came_or_went() noexcept;
    // On the notification thread: two ports were connected or disconnected.
    void connection_changed(jack_port_id_t a, jack_port_id_t b, bool connected) noexcept;
    // Under ends_mutex: marks (or clears) the loop from output slot `out` to
    // input slot `in`; a new one is added to `found`.
    void mark_loop(std::size_t out, std::size_t in, bool connected,
                   std::vector<FeedbackLoop>& found);
    void announce(std::vector<FeedbackLoop> found) noexcept;
    // Process thread: a message a looped output wrote; and whether an event
    // on a looped input is one of them coming back (it then counts as back).
    void remember_echo(const OutputSlot& slot, const std::uint8_t* bytes,
                       std::size_t size) noexcept ONDREL_NONBLOCKING;
    bool came_back(std::size_t input, const std::uint8_t* bytes,
                   std::size_t size) noexcept ONDREL_NONBLOCKING;
    int process(jack_nframes_t nframes) noexcept ONDREL_NONBLOCKING;
    void write_pending(OutputSlot& slot) noexcept ONDREL_NONBLOCKING;
    void gather_inputs(jack_nframes_t nframes) noexcept ONDREL_NONBLOCKING;
    bool next_event(jack_midi_event_t& event, std::size_t& input) noexcept ONDREL_NONBLOCKING;
    void carry(const jack_midi_event_t& event, std::size_t input) noexcept ONDREL_NONBLOCKING;
    void deliver(CycleSink& sink, jack_nframes_t frame, std::size_t input,
                 const std::uint8_t* bytes, std::size_t size) noexcept ONDREL_NONBLOCKING;
};

template <typename Pending>
void Core::wait_while_cycles_run(Pending pending) {
    const auto stall = std::max<std::chrono::microseconds>(kStallWait, 4 * period);
    auto now = std::chrono::steady_clock::now();
    const auto deadline = now + kBoundedWait;
    auto last_progress = now;
    std::uint64_t last_seq = seq.load();
    while (usable() && pending() && now < deadline && now - last_progress < stall) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = std::chrono::steady_clock::now();
        const std::uint64_t current = seq.load();
        if (current != last_seq) {
            last_seq = current;
            last_progress = now;
        }
    }
}

// The core whose process callback runs on this thread, else nullptr.
Core* current_cycle_core() noexcept ONDREL_NONBLOCKING;

}  // namespace ondrel::jack_detail
