#include "midi/jack_backend.h"

#include "midi/jack_cycle.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace ondrel {

using jack_detail::Core;
using jack_detail::InputSlot;
using jack_detail::kBoundedWait;
using jack_detail::OutputSlot;

bool jack_in_process_cycle() noexcept {
    return jack_detail::current_cycle_core() != nullptr;
}

namespace {

constexpr const char* kServerStopped = "JACK server stopped";
constexpr const char* kNoAnswer = "the JACK server does not answer";

// Holds Core::api_mutex for a libjack call; throws when the client is gone.
// The mutex is held only for calls that answer at once or for a bounded
// wait on a server call, so a bounded wait for it is enough.
class ApiLock {
  public:
    explicit ApiLock(Core& core) : lock_(core.api_mutex, std::defer_lock) {
        if (core.dead.load()) {
            throw MidiError(kServerStopped);
        }
        if (!lock_.try_lock_for(2 * kBoundedWait)) {
            throw MidiError(kNoAnswer);
        }
        if (core.dead.load()) {
            throw MidiError(kServerStopped);
        }
        if (core.closed.load()) {
            throw MidiError("the JACK client is closed");
        }
    }

  private:
    std::unique_lock<std::timed_mutex> lock_;
};

// Unpublishes a slot, lets a running cycle end, then unregisters its port on
// the server-call thread without waiting longer than kBoundedWait for it.
// When the cycle does not end in time (the server hangs) the slot stays
// taken: a late cycle may still read it.
template <typename Slot>
bool retire_slot(const std::shared_ptr<Core>& core, Slot& slot) {
    slot.published.store(false);
    const bool clear = core->wait_cycle_clear();
    if (core->usable() && slot.port != nullptr) {
        core->calls->run(
            [core, port = slot.port] {
                // Skipped when the client was closed meanwhile: closing took
                // the port along. The client is closed on this same thread,
                // so it cannot go while the call runs.
                if (core->usable()) {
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

class JackInput : public MidiInputPort {
  public:
    JackInput(std::shared_ptr<Core> core, InputSlot& slot, std::string name)
        : core_(std::move(core)), slot_(slot), name_(std::move(name)) {}
    ~JackInput() override { close(); }

    std::string name() const override { return name_; }

    // The cycle hands messages to the sink, never here: this only waits for
    // close() so that a reader thread started by mistake does no harm.
    std::optional<MidiMessage> receive() override {
        std::unique_lock lock(mutex_);
        closed_cv_.wait(lock, [&] { return closed_; });
        return std::nullopt;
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
    std::shared_ptr<Core> core_;
    InputSlot& slot_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable closed_cv_;
    bool closed_ = false;
};

class JackOutput : public MidiOutputPort {
  public:
    JackOutput(std::shared_ptr<Core> core, OutputSlot& slot, std::string name)
        : core_(std::move(core)), slot_(slot), name_(std::move(name)) {}
    ~JackOutput() override { close(); }

    std::string name() const override { return name_; }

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
            // Inside the cycle: no allocation and no exception, a drop is counted.
            if (closed_.load() || size == 0) {
                core.output_dropped.fetch_add(1, std::memory_order_relaxed);
            } else {
                core.send_in_cycle(slot_, bytes, size);
            }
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
    std::shared_ptr<Core> core_;
    OutputSlot& slot_;
    std::string name_;
    std::atomic<bool> closed_{false};
};

class JackBackend : public MidiBackend {
  public:
    explicit JackBackend(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~JackBackend() override;
    JackBackend(const JackBackend&) = delete;
    JackBackend& operator=(const JackBackend&) = delete;

    std::vector<std::string> input_names() override { return names(JackPortIsOutput); }
    std::vector<std::string> output_names() override { return names(JackPortIsInput); }
    std::unique_ptr<MidiInputPort> open_input(const std::string& name) override;
    std::unique_ptr<MidiOutputPort> open_output(const std::string& name) override;

    bool drives_cycles() const override { return true; }
    void set_cycle_sink(CycleSink* sink) override {
        core_->sink.store(sink);
        core_->wait_cycle_clear();
    }
    CycleStats take_cycle_stats() override {
        CycleStats stats;
        stats.carried_over = core_->carried_over.exchange(0);
        stats.output_dropped = core_->output_dropped.exchange(0);
        stats.input_dropped = core_->input_dropped.exchange(0);
        stats.xruns = core_->xruns.exchange(0);
        return stats;
    }

  private:
    std::vector<std::string> names(unsigned long flags);
    // The other client's MIDI port of this name with these flags, else nullptr.
    jack_port_t* find_port(const std::string& name, unsigned long flags);
    // Registers a port of ours and connects it to the other client's port, on
    // the server-call thread with a bounded wait. Throws MidiError.
    jack_port_t* connect_own_port(const std::string& other, bool input);

    std::shared_ptr<Core> core_;
};

std::vector<std::string> JackBackend::names(unsigned long flags) {
    Core& core = *core_;
    ApiLock lock(core);
    std::vector<std::string> out;
    const std::string own = core.client_name + ":";
    if (const char** ports = jack_get_ports(core.client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
        for (const char** p = ports; *p != nullptr; ++p) {
            if (std::strncmp(*p, own.c_str(), own.size()) != 0) {
                out.emplace_back(*p);
            }
        }
        jack_free(ports);
    }
    return out;
}

jack_port_t* JackBackend::find_port(const std::string& name, unsigned long flags) {
    jack_port_t* port = jack_port_by_name(core_->client, name.c_str());
    if (port == nullptr || jack_port_is_mine(core_->client, port) ||
        (static_cast<unsigned long>(jack_port_flags(port)) & flags) == 0) {
        return nullptr;
    }
    const char* type = jack_port_type(port);
    return type != nullptr && std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) == 0 ? port : nullptr;
}

jack_port_t* JackBackend::connect_own_port(const std::string& other, bool input) {
    Core& core = *core_;
    const std::string own = input ? "in " + std::to_string(++core.input_counter)
                                  : "out " + std::to_string(++core.output_counter);
    struct Outcome {
        jack_port_t* port = nullptr;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    const bool answered = core.calls->run(
        [core = core_, outcome, own, other, input] {
            if (!core->usable()) {
                outcome->error = kServerStopped;
                return;
            }
            jack_port_t* port =
                jack_port_register(core->client, own.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                   input ? JackPortIsInput : JackPortIsOutput, 0);
            if (port == nullptr) {
                outcome->error = "cannot register JACK port " + own;
                return;
            }
            const std::string mine = jack_port_name(port);
            const int rc = input ? jack_connect(core->client, other.c_str(), mine.c_str())
                                 : jack_connect(core->client, mine.c_str(), other.c_str());
            if (rc != 0 && rc != EEXIST) {
                outcome->error = input ? "cannot connect JACK port " + other + " to " + mine
                                       : "cannot connect JACK port " + mine + " to " + other;
                jack_port_unregister(core->client, port);
                return;
            }
            outcome->port = port;
        },
        kBoundedWait);
    if (!answered) {
        // The call still runs once the server answers; the port it makes then
        // has no owner and goes again right after it.
        core.calls->post([core = core_, outcome] {
            if (outcome->port != nullptr && core->usable()) {
                jack_port_unregister(core->client, outcome->port);
            }
        });
        throw MidiError(kNoAnswer);
    }
    if (outcome->port == nullptr) {
        throw MidiError(outcome->error);
    }
    return outcome->port;
}

template <typename Slot, std::size_t N>
Slot& take_slot(Core& core, std::array<Slot, N>& slots, const char* what) {
    std::lock_guard lock(core.slots_mutex);
    for (Slot& slot : slots) {
        if (!slot.taken) {
            slot.taken = true;
            return slot;
        }
    }
    throw MidiError(std::string("too many open JACK ") + what + " (" + std::to_string(N) + ")");
}

template <typename Slot>
void give_back(Core& core, Slot& slot) {
    std::lock_guard lock(core.slots_mutex);
    slot.taken = false;
}

std::unique_ptr<MidiInputPort> JackBackend::open_input(const std::string& name) {
    Core& core = *core_;
    ApiLock lock(core);
    if (find_port(name, JackPortIsOutput) == nullptr) {
        throw MidiError("no such input port");
    }
    InputSlot& slot = take_slot(core, core.inputs, "inputs");
    jack_port_t* own = nullptr;
    try {
        own = connect_own_port(name, true);
    } catch (...) {
        give_back(core, slot);
        throw;
    }
    std::unique_ptr<JackInput> input;
    try {
        if (!slot.decoder) {
            slot.decoder = std::make_unique<StreamDecoder>();
        }
        input = std::make_unique<JackInput>(core_, slot, name);
    } catch (...) {
        core.calls->post([core = core_, own] {
            if (core->usable()) {
                jack_port_unregister(core->client, own);
            }
        });
        give_back(core, slot);
        throw;
    }
    slot.decoder->reset();
    slot.owner = input.get();
    slot.port = own;
    slot.published.store(true, std::memory_order_release);
    return input;
}

std::unique_ptr<MidiOutputPort> JackBackend::open_output(const std::string& name) {
    Core& core = *core_;
    ApiLock lock(core);
    if (find_port(name, JackPortIsInput) == nullptr) {
        throw MidiError("no such output port");
    }
    OutputSlot& slot = take_slot(core, core.outputs, "outputs");
    jack_port_t* own = nullptr;
    try {
        if (!slot.pending.initialized()) {
            slot.pending.init(jack_detail::kPendingBytes);
        }
        slot.pending.reset();
        own = connect_own_port(name, false);
    } catch (...) {
        give_back(core, slot);
        throw;
    }
    slot.port = own;
    slot.published.store(true, std::memory_order_release);
    return std::make_unique<JackOutput>(core_, slot, name);
}

// jack_deactivate and jack_client_close wait for the server, which may be
// stopped: they run on the server-call thread, which keeps the core alive,
// and the destructor waits for them only so long. If they never return, the
// client and core are leaked rather than freed under a process thread that
// may yet run.
JackBackend::~JackBackend() {
    set_cycle_sink(nullptr);
    {
        std::unique_lock lock(core_->api_mutex, std::defer_lock);
        const bool locked = lock.try_lock_for(2 * kBoundedWait);
        core_->closed.store(true);
        if (!locked) {
            // A thread is inside a libjack call on this client: closing it
            // now could free what that call reads. Leave the client open, and
            // keep the core its process callback points to.
            new std::shared_ptr<Core>(core_);
            core_->calls->finish();
            return;
        }
    }
    // A dead server's client is still closed: libjack frees its side then.
    core_->calls->run(
        [core = core_] {
            jack_deactivate(core->client);
            jack_client_close(core->client);
        },
        kBoundedWait);
    core_->calls->finish();
}

}  // namespace

std::shared_ptr<MidiBackend> make_jack_backend(const std::string& client_name) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return nullptr;
    }
    auto core = std::make_shared<Core>();
    core->client = client;
    core->client_name = jack_get_client_name(client);
    core->calls = jack_detail::ServerCalls::start();
    const jack_nframes_t rate = jack_get_sample_rate(client);
    if (rate > 0) {
        core->period = std::chrono::microseconds(std::uint64_t{jack_get_buffer_size(client)} *
                                                 1'000'000 / rate);
    }
    jack_set_process_callback(client, &Core::process_callback, core.get());
    jack_set_xrun_callback(client, &Core::xrun_callback, core.get());
    jack_on_shutdown(client, &Core::shutdown_callback, core.get());
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        return nullptr;
    }
    return std::make_shared<JackBackend>(std::move(core));
}

std::shared_ptr<MidiBackend> make_default_backend(const std::string& client_name) {
    if (auto jack = make_jack_backend(client_name)) {
        return jack;
    }
    return make_rtmidi_backend(client_name);
}

}  // namespace ondrel
