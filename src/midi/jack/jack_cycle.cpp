// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack/jack_cycle.h"

#include <cstring>
#include <thread>
#include <utility>

namespace ondrel::jack_detail {

namespace {

thread_local Core* t_cycle_core = nullptr;

// Hands what an input's decoder makes of an event on to the engine.
class SinkFeed final : public StreamDecoder::Handler {
  public:
    SinkFeed(CycleSink& sink, const MidiInputPort* port, int input)
        : sink_(sink), port_(port), input_(input) {}

    void message(const MidiMessage& message) noexcept ONDREL_NONBLOCKING override {
        sink_.cycle_message(message, input_);
    }
    void dropped(const DropReason& reason) noexcept ONDREL_NONBLOCKING override {
        if (port_ != nullptr) {
            sink_.cycle_input_dropped(*port_, reason);
        }
    }

  private:
    CycleSink& sink_;
    const MidiInputPort* port_;
    int input_;
};

// FNV-1a over the event's bytes: what tells a message that comes back.
std::uint64_t fingerprint(const std::uint8_t* bytes, std::size_t size) noexcept {
    std::uint64_t print = 0xcbf29ce484222325ULL ^ size;
    for (std::size_t i = 0; i < size; ++i) {
        print = (print ^ bytes[i]) * 0x100000001b3ULL;
    }
    return print;
}

bool same_port(jack_port_t* mine, jack_port_t* port) noexcept {
    if (mine == nullptr || port == nullptr) {
        return false;
    }
    if (mine == port) {
        return true;
    }
    const char* a = jack_port_name(mine);
    const char* b = jack_port_name(port);
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The published slot whose port is `port`, or the table's size.
template <typename Slot, std::size_t N>
std::size_t slot_of(std::array<Slot, N>& slots, jack_port_t* port) noexcept {
    for (std::size_t k = 0; k < N; ++k) {
        if (slots[k].published.load(std::memory_order_acquire) && same_port(slots[k].port, port)) {
            return k;
        }
    }
    return N;
}

// Clears the bit of slot `index` in the slots on the other side that `bits` names.
template <typename Slot, std::size_t N>
void unlink(std::array<Slot, N>& others, std::uint64_t bits, std::size_t index) noexcept {
    for (std::size_t k = 0; k < N; ++k) {
        if ((bits >> k) & 1U) {
            others[k].looped.fetch_and(~(std::uint64_t{1} << index));
        }
    }
}

}  // namespace

Core* current_cycle_core() noexcept ONDREL_NONBLOCKING {
    return t_cycle_core;
}

// ---- ByteRing --------------------------------------------------------------

void ByteRing::init(std::size_t capacity) {
    data_ = std::make_unique<std::uint8_t[]>(capacity);
    capacity_ = capacity;
}

void ByteRing::read(std::size_t pos, std::uint8_t* out, std::size_t n) const ONDREL_NONBLOCKING {
    const std::size_t at = pos & (capacity_ - 1);
    const std::size_t first = std::min(n, capacity_ - at);
    std::memcpy(out, data_.get() + at, first);
    std::memcpy(out + first, data_.get(), n - first);
}

void ByteRing::write(std::size_t pos, const std::uint8_t* in, std::size_t n) {
    const std::size_t at = pos & (capacity_ - 1);
    const std::size_t first = std::min(n, capacity_ - at);
    std::memcpy(data_.get() + at, in, first);
    std::memcpy(data_.get(), in + first, n - first);
}

bool ByteRing::push(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t need = sizeof(std::uint32_t) + size;
    if (size == 0 || need > capacity_ - (tail - head)) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(size);
    write(tail, reinterpret_cast<const std::uint8_t*>(&length), sizeof length);
    write(tail + sizeof length, bytes, size);
    tail_.store(tail + need, std::memory_order_release);
    return true;
}

bool ByteRing::empty() const ONDREL_NONBLOCKING {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
}

std::size_t ByteRing::front_size() const ONDREL_NONBLOCKING {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) {
        return 0;
    }
    std::uint32_t length = 0;
    read(head, reinterpret_cast<std::uint8_t*>(&length), sizeof length);
    return length;
}

void ByteRing::copy_front(std::uint8_t* out, std::size_t size) const ONDREL_NONBLOCKING {
    read(head_.load(std::memory_order_relaxed) + sizeof(std::uint32_t), out, size);
}

void ByteRing::pop() ONDREL_NONBLOCKING {
    const std::size_t size = front_size();
    const std::size_t head = head_.load(std::memory_order_relaxed);
    head_.store(head + sizeof(std::uint32_t) + size, std::memory_order_release);
}

void ByteRing::reset() {
    head_.store(0);
    tail_.store(0);
}

// ---- Core ------------------------------------------------------------------

Core::Core()
    : carry_bytes(std::make_unique<std::uint8_t[]>(kCarryBytes)),
      carry_events(std::make_unique<CarriedEvent[]>(kCarryEvents)) {}

int Core::process_callback(jack_nframes_t nframes, void* arg) noexcept ONDREL_NONBLOCKING {
    return static_cast<Core*>(arg)->process(nframes);
}

int Core::xrun_callback(void* arg) noexcept {
    static_cast<Core*>(arg)->xruns.fetch_add(1);
    return 0;
}

void Core::shutdown_callback(void* arg) noexcept {
    static_cast<Core*>(arg)->dead.store(true);
}

void Core::registration_callback(jack_port_id_t /*port*/, int /*registered*/, void* arg) noexcept {
    static_cast<Core*>(arg)->ports_came_or_went();
}

void Core::client_registration_callback(const char* /*name*/, int /*registered*/,
                                        void* arg) noexcept {
    static_cast<Core*>(arg)->ports_came_or_went();
}

void Core::connect_callback(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) noexcept {
    static_cast<Core*>(arg)->connection_changed(a, b, connect != 0);
}

void Core::connection_changed(jack_port_id_t a, jack_port_id_t b, bool connected) noexcept {
    // Told by the notification itself, not by asking the server: jackd lists
    // a new connection only from its next cycle on.
    if (!usable()) {
        return;
    }
    jack_port_t* first = jack_port_by_id(client, a);
    jack_port_t* second = jack_port_by_id(client, b);
    if (first == nullptr || second == nullptr || !jack_port_is_mine(client, first) ||
        !jack_port_is_mine(client, second)) {
        return;
    }
    std::vector<FeedbackLoop> found;
    {
        std::lock_guard ends(ends_mutex);
        for (const auto& [from, to] : {std::pair{first, second}, std::pair{second, first}}) {
            const std::size_t out = slot_of(outputs, from);
            const std::size_t in = slot_of(inputs, to);
            if (out < kMaxOutputs && in < kMaxInputs) {
                mark_loop(out, in, connected, found);
            }
        }
    }
    announce(std::move(found));
}

void Core::find_loops() {
    if (!usable()) {
        return;
    }
    std::vector<FeedbackLoop> found;
    {
        std::lock_guard ends(ends_mutex);
        for (std::size_t out = 0; out < kMaxOutputs; ++out) {
            OutputSlot& from = outputs[out];
            if (!from.published.load(std::memory_order_acquire) || from.port == nullptr) {
                continue;
            }
            for (std::size_t in = 0; in < kMaxInputs; ++in) {
                InputSlot& to = inputs[in];
                if (to.published.load(std::memory_order_acquire) && to.port != nullptr &&
                    jack_port_connected_to(from.port, jack_port_name(to.port))) {
                    mark_loop(out, in, true, found);
                }
            }
        }
    }
    announce(std::move(found));
}

void Core::mark_loop(std::size_t out, std::size_t in, bool connected,
                     std::vector<FeedbackLoop>& found) {
    OutputSlot& from = outputs[out];
    InputSlot& to = inputs[in];
    const std::uint64_t in_bit = std::uint64_t{1} << in;
    const std::uint64_t out_bit = std::uint64_t{1} << out;
    if (!connected) {
        from.looped.fetch_and(~in_bit);
        to.looped.fetch_and(~out_bit);
        return;
    }
    if ((from.looped.load() & in_bit) != 0) {
        return;  // known already
    }
    from.looped.fetch_or(in_bit);
    to.looped.fetch_or(out_bit);
    found.push_back({from.selected, to.selected});
}

void Core::forget_loops(InputSlot& slot) noexcept {
    unlink(outputs, slot.looped.exchange(0), static_cast<std::size_t>(&slot - inputs.data()));
}

void Core::forget_loops(OutputSlot& slot) noexcept {
    unlink(inputs, slot.looped.exchange(0), static_cast<std::size_t>(&slot - outputs.data()));
}

void Core::announce(std::vector<FeedbackLoop> found) noexcept {
    if (found.empty()) {
        return;
    }
    LoopNotices& notices = *loop_notices;
    std::lock_guard lock(notices.mutex);
    try {
        for (FeedbackLoop& loop : found) {
            notices.loops.push_back(std::move(loop));
        }
        if (notices.found) {
            notices.found();
        }
    } catch (...) {
    }
}

void Core::remember_echo(const OutputSlot& slot, const std::uint8_t* bytes,
                         std::size_t size) noexcept {
    Echo& echo = echoes[echo_count % kEchoes];
    echo.print = fingerprint(bytes, size);
    echo.cycle = cycle;
    echo.dropped_on = 0;
    echo.output = static_cast<std::size_t>(&slot - outputs.data());
    ++echo_count;
}

bool Core::came_back(std::size_t input, const std::uint8_t* bytes, std::size_t size) noexcept {
    const std::uint64_t from = inputs[input].looped.load(std::memory_order_relaxed);
    if (from == 0) {
        return false;
    }
    // Each message written counts once per input it comes back on, so the
    // same bytes from another source on that input still pass.
    const std::uint64_t print = fingerprint(bytes, size);
    const std::uint64_t bit = std::uint64_t{1} << input;
    const std::uint64_t oldest = echo_count > kEchoes ? echo_count - kEchoes : 0;
    for (std::uint64_t k = echo_count; k > oldest; --k) {
        Echo& echo = echoes[(k - 1) % kEchoes];
        if (echo.cycle + kEchoCycles < cycle) {
            break;  // older ones have had their cycles
        }
        if (echo.print == print && ((from >> echo.output) & 1U) != 0 &&
            (echo.dropped_on & bit) == 0) {
            echo.dropped_on |= bit;
            return true;
        }
    }
    return false;
}

void Core::ports_came_or_went() noexcept {
    // A port that goes takes its connections along. Its same-named successor
    // may come back at once, even under the same uuid, so the name alone
    // cannot tell; a connection of ours that no longer stands can. One
    // removed by hand (a patchbay) is left alone: only a port or client that
    // came or went brings us here, and the connection is looked at again
    // only then.
    if (usable()) {
        std::lock_guard ends(ends_mutex);
        const auto check = [](PortSlot& slot) {
            if (slot.published.load(std::memory_order_acquire) && !slot.other.empty() &&
                slot.port != nullptr && !jack_port_connected_to(slot.port, slot.other.c_str())) {
                slot.other_unregistered.store(true);
            }
        };
        for (InputSlot& slot : inputs) {
            check(slot);
        }
        for (OutputSlot& slot : outputs) {
            check(slot);
        }
    }
    PortsChanged& changed = *ports_changed;
    std::lock_guard lock(changed.mutex);
    if (changed.call) {
        try {
            changed.call();
        } catch (...) {
        }
    }
}

bool Core::wait_cycle_clear() {
    if (t_cycle_core == this) {
        return true;  // the caller is the cycle; it ends when the caller returns
    }
    // The callback makes seq odd before it reads the sink or the slots, so
    // an even value here means every later cycle sees what was just changed.
    const std::uint64_t running = seq.load();
    if ((running & 1U) == 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kBoundedWait;
    while (seq.load() == running) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void Core::send_in_cycle(OutputSlot& slot, const std::uint8_t* bytes,
                         std::size_t size) noexcept ONDREL_NONBLOCKING {
    // The room is asked first: libjack reports a full buffer with a line of
    // its own for every event refused.
    if (slot.buffer == nullptr || slot.buffer_cycle != cycle ||
        size > jack_midi_max_event_size(slot.buffer) ||
        jack_midi_event_write(slot.buffer, frame, bytes, size) != 0) {
        output_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (slot.looped.load(std::memory_order_relaxed) != 0) {
        remember_echo(slot, bytes, size);
    }
    slot.written_cycle.store(cycle, std::memory_order_relaxed);
}

void Core::write_pending(OutputSlot& slot) noexcept ONDREL_NONBLOCKING {
    bool wrote = false;
    // Bounded: every pass pops a record, and the ring holds finitely many.
    while (const std::size_t size = slot.pending.front_size()) {
        // Asked of the buffer first: libjack says so in a line of its own for
        // every reservation it refuses.
        jack_midi_data_t* room = size <= jack_midi_max_event_size(slot.buffer)
                                     ? jack_midi_event_reserve(slot.buffer, 0, size)
                                     : nullptr;
        if (room == nullptr) {
            if (wrote) {
                return;  // the buffer is full for this cycle: the rest goes out next cycle
            }
            // Not even an empty buffer takes it: it never will.
            output_dropped.fetch_add(1, std::memory_order_relaxed);
        } else {
            slot.pending.copy_front(room, size);
            if (!wrote) {
                slot.written_cycle.store(cycle, std::memory_order_relaxed);
            }
            wrote = true;
            if (slot.looped.load(std::memory_order_relaxed) != 0) {
                remember_echo(slot, room, size);
            }
        }
        slot.pending.pop();
    }
}

void Core::gather_inputs(jack_nframes_t nframes) noexcept ONDREL_NONBLOCKING {
    active_count = 0;
    for (std::size_t i = 0; i < kMaxInputs; ++i) {
        InputSlot& slot = inputs[i];
        if (!slot.published.load(std::memory_order_acquire)) {
            continue;
        }
        slot.buffer = jack_port_get_buffer(slot.port, nframes);
        slot.count = slot.buffer != nullptr ? jack_midi_get_event_count(slot.buffer) : 0;
        slot.next = 0;
        if (slot.count > 0 && jack_midi_event_get(&slot.head, slot.buffer, 0) == 0) {
            active[active_count++] = static_cast<std::uint8_t>(i);
        }
    }
}

// The next event across all inputs by frame; on equal frames the input in
// the lower slot goes first, and each input keeps its own order.
bool Core::next_event(jack_midi_event_t& event, std::size_t& input) noexcept ONDREL_NONBLOCKING {
    if (active_count == 0) {
        return false;
    }
    std::size_t best = 0;
    for (std::size_t a = 1; a < active_count; ++a) {
        if (inputs[active[a]].head.time < inputs[active[best]].head.time) {
            best = a;
        }
    }
    input = active[best];
    InputSlot& slot = inputs[input];
    event = slot.head;
    ++slot.next;
    if (slot.next >= slot.count || jack_midi_event_get(&slot.head, slot.buffer, slot.next) != 0) {
        for (std::size_t a = best + 1; a < active_count; ++a) {
            active[a - 1] = active[a];
        }
        --active_count;
    }
    return true;
}

void Core::carry(const jack_midi_event_t& event, std::size_t input) noexcept ONDREL_NONBLOCKING {
    if (carry_count >= kCarryEvents || event.size > kCarryBytes - carry_used) {
        input_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::memcpy(carry_bytes.get() + carry_used, event.buffer, event.size);
    carry_events[carry_count++] = {static_cast<std::uint32_t>(carry_used),
                                   static_cast<std::uint32_t>(event.size),
                                   static_cast<std::uint32_t>(input)};
    carry_used += event.size;
    carried_over.fetch_add(1, std::memory_order_relaxed);
}

void Core::deliver(CycleSink& sink, jack_nframes_t at, std::size_t input, const std::uint8_t* bytes,
                   std::size_t size) noexcept ONDREL_NONBLOCKING {
    frame = at;
    InputSlot& slot = inputs[input];
    // A slot unpublished since its event was carried over has no reader left.
    if (!slot.published.load(std::memory_order_acquire) || !slot.decoder) {
        return;
    }
    SinkFeed feed(sink, slot.owner, static_cast<int>(input));
    slot.decoder->feed(bytes, size, feed);
}

int Core::process(jack_nframes_t nframes) noexcept ONDREL_NONBLOCKING {
    t_cycle_core = this;
    seq.fetch_add(1);  // odd: a cycle runs
    ++cycle;
    frame = 0;
    // The period as it runs: PipeWire's libjack answers a client that asked
    // for a period with that period until the graph's first cycle.
    frames.store(nframes, std::memory_order_relaxed);

    for (OutputSlot& slot : outputs) {
        if (!slot.clearing.load(std::memory_order_acquire)) {
            continue;
        }
        void* buffer = jack_port_get_buffer(slot.port, nframes);
        if (buffer == nullptr) {
            continue;
        }
        jack_midi_clear_buffer(buffer);
        // A retiring slot is only emptied: nothing is written to it any more.
        if (slot.published.load(std::memory_order_acquire)) {
            slot.buffer = buffer;
            slot.buffer_cycle = cycle;
            slot.room.store(jack_midi_max_event_size(buffer), std::memory_order_relaxed);
            write_pending(slot);
        }
    }

    gather_inputs(nframes);
    jack_midi_event_t event{};
    std::size_t input = 0;
    CycleSink* sink = this->sink.load();
    if (sink == nullptr) {
        carry_count = 0;  // nobody to hand them to; a new engine starts afresh
        carry_used = 0;
    } else if (!sink->try_begin_cycle()) {
        while (next_event(event, input)) {
            // Told apart now: by a later cycle its record may be gone.
            if (!came_back(input, event.buffer, event.size)) {
                carry(event, input);
            }
        }
    } else {
        for (std::size_t i = 0; i < carry_count; ++i) {
            deliver(*sink, 0, carry_events[i].input, carry_bytes.get() + carry_events[i].offset,
                    carry_events[i].size);
        }
        carry_count = 0;
        carry_used = 0;
        while (next_event(event, input)) {
            if (!came_back(input, event.buffer, event.size)) {
                deliver(*sink, event.time, input, event.buffer, event.size);
            }
        }
        sink->end_cycle();
    }

    frame = 0;
    seq.fetch_add(1);  // even: no cycle runs
    t_cycle_core = nullptr;
    return 0;
}

}  // namespace ondrel::jack_detail
