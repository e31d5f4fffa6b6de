// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack/jack_ports.h"

#include <jack/uuid.h>

#include <condition_variable>
#include <type_traits>

namespace ondrel::jack_detail {

namespace {

// Unpublishes a slot, lets a running cycle end, then unregisters its port on
// the server-call thread without waiting longer than kBoundedWait for it.
// When the cycle does not end in time (the server hangs) the slot stays
// taken: a late cycle may still read it.
template <typename Slot>
bool retire_slot(const std::shared_ptr<Core>& core, Slot& slot) {
    {
        std::lock_guard ends(core->ends_mutex);
        slot.published.store(false);
        slot.other.clear();
        core->forget_loops(slot);
    }
    if constexpr (std::is_same_v<Slot, OutputSlot>) {
        // What the last cycle wrote may still be in the port's buffer, and
        // JACK hands a buffer that no cycle clears to its readers again. An
        // emptied buffer stays empty when no cycle touches it before the
        // port goes, so the clearing stops once a cycle after the last write
        // has run. seq is odd while a cycle runs (which may still write) and
        // counts two per cycle, so seq / 2 cycles have ended when it is even.
        const std::uint64_t now = core->seq.load();
        const bool emptied_already =
            (now & 1U) == 0 && slot.written_cycle.load(std::memory_order_relaxed) < now / 2;
        if (!emptied_already) {
            const std::uint64_t emptied = now + 2 + (now & 1U);  // the end of the next cycle
            core->wait_while_cycles_run([&] { return core->seq.load() < emptied; });
        }
        slot.clearing.store(false, std::memory_order_release);
    }
    const bool clear = core->wait_cycle_clear();
    if (core->usable() && slot.port != nullptr) {
        core->calls->run(
            [core, port = slot.port] {
                // Skipped when the client was closed meanwhile: closing took
                // the port along. The client is closed on this same thread,
                // so it cannot go while the call runs.
                if (core->usable()) {
                    // Its connections go first: unregistering a port that is
                    // still connected made libjack's notification thread
                    // crash now and then (jackd 1.9.21, about one stop in
                    // a thousand; none in 3,600 stops since).
                    jack_port_disconnect(core->client, port);
                    jack_port_unregister(core->client, port);
                }
            },
            kBoundedWait);
    }
    if (clear) {
        std::lock_guard lock(core->slots_mutex);
        slot.port = nullptr;
        slot.taken = false;
    }
    return clear;
}

// Whether the other client's port that `name` named when it was connected
// is gone: unregistered (also when a new port of that name, even under the
// same uuid, has taken its place since: the connection did not follow), or
// replaced by a port of another uuid. Also true once the server is gone.
bool other_port_lost(Core& core, const PortSlot& slot, const std::string& name,
                     jack_uuid_t uuid) {
    if (core.dead.load() || slot.other_unregistered.load()) {
        return true;
    }
    if (jack_uuid_empty(uuid)) {
        return false;  // a port of our own, connected to nothing of another client
    }
    std::unique_lock lock(core.api_mutex, std::defer_lock);
    if (!lock.try_lock_for(kBoundedWait) || !core.usable()) {
        return core.dead.load();  // cannot tell now; the next look may
    }
    const jack_port_t* port = jack_port_by_name(core.client, name.c_str());
    return port == nullptr || jack_port_uuid(port) != uuid;
}

// What an input and an output share: the slot of its own port, the name it
// was opened under and the uuid of the other client's port it was connected
// to, by which that port is known to be lost.
template <typename Base, typename Slot>
class JackPort : public Base {
  public:
    JackPort(std::shared_ptr<Core> core, Slot& slot, std::string name, jack_uuid_t other)
        : core_(std::move(core)), slot_(slot), name_(std::move(name)), other_(other) {}

    std::string name() const override { return name_; }
    bool lost() const override { return other_port_lost(*core_, slot_, name_, other_); }

  protected:
    std::shared_ptr<Core> core_;
    Slot& slot_;
    std::string name_;
    jack_uuid_t other_;
};

class JackInput : public JackPort<MidiInputPort, InputSlot> {
  public:
    using JackPort::JackPort;
    ~JackInput() override { close(); }

    int cycle_index() const override { return static_cast<int>(&slot_ - core_->inputs.data()); }

    // The cycle hands messages to the sink, never here: this only waits for
    // close() so that a reader thread started by mistake does no harm.
    Receipt receive() override {
        std::unique_lock lock(mutex_);
        closed_cv_.wait(lock, [&] { return closed_; });
        return {};
    }

    void close() override {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            closed_ = true;
        }
        closed_cv_.notify_all();
        retire_slot(core_, slot_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable closed_cv_;
    bool closed_ = false;
};

class JackOutput : public JackPort<MidiOutputPort, OutputSlot> {
  public:
    using JackPort::JackPort;
    ~JackOutput() override { close(); }

    std::size_t max_message_size() const noexcept override {
        return slot_.room.load(std::memory_order_relaxed);
    }

    void send(const MidiMessage& message) override {
        std::uint8_t short_bytes[3];
        std::size_t size = message.encode_short(short_bytes);
        const std::uint8_t* bytes = short_bytes;
        if (size == 0) {
            bytes = message.sysex.data();
            size = message.sysex.size();
        }
        Core& core = *core_;
        if (jack_detail::current_cycle_core() == &core) {
            send_from_cycle(bytes, size);
            return;
        }
        if (closed_.load()) {
            throw MidiError("JACK output " + name_ + " is closed");
        }
        if (core.dead.load()) {
            throw MidiError(kServerStopped);
        }
        if (size == 0) {
            throw MidiError("empty SysEx message");
        }
        std::lock_guard lock(slot_.producer);
        if (!slot_.pending.push(bytes, size)) {
            throw MidiError("JACK output queue full: " + std::to_string(size) +
                            "-byte message to " + name_ + " not sent");
        }
    }

    // Lets the cycles write out what was queued, then goes.
    void close() override {
        if (closed_.exchange(true)) {
            return;
        }
        core_->wait_while_cycles_run([&] { return !slot_.pending.empty(); });
        if (retire_slot(core_, slot_)) {
            slot_.pending.reset();  // no cycle uses the slot any more
        }
    }

  private:
    // Inside the cycle: no allocation and no exception, a drop is counted.
    void send_from_cycle(const std::uint8_t* bytes, std::size_t size) noexcept ONDREL_NONBLOCKING {
        if (closed_.load() || size == 0) {
            core_->output_dropped.fetch_add(1, std::memory_order_relaxed);
        } else {
            core_->send_in_cycle(slot_, bytes, size);
        }
    }

    std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<MidiInputPort> make_input(std::shared_ptr<Core> core, InputSlot& slot,
                                          std::string name, jack_uuid_t other) {
    return std::make_unique<JackInput>(std::move(core), slot, std::move(name), other);
}

std::unique_ptr<MidiOutputPort> make_output(std::shared_ptr<Core> core, OutputSlot& slot,
                                            std::string name, jack_uuid_t other) {
    return std::make_unique<JackOutput>(std::move(core), slot, std::move(name), other);
}

}  // namespace ondrel::jack_detail
