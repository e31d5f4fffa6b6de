// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack/jack_backend.h"

#include "midi/jack/jack_clock.h"
#include "midi/jack/jack_cycle.h"
#include "midi/jack/jack_library_lines.h"
#include "midi/jack/jack_ports.h"

#include <jack/uuid.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <type_traits>
#include <utility>

namespace ondrel {

using jack_detail::ApiLock;
using jack_detail::Core;
using jack_detail::InputSlot;
using jack_detail::kNoAnswer;
using jack_detail::kServerStopped;
using jack_detail::kBoundedWait;
using jack_detail::OutputSlot;

namespace {

// A server call that has not returned for this long means libjack itself
// stopped answering: nothing but a new process reaches the server again.
constexpr auto kWedged = std::chrono::seconds(5);

// A client with the back-end's callbacks, activated; nullptr when no server
// answers. Never starts a server. `period`: see make_jack_backend.
std::shared_ptr<Core> open_core(const std::string& client_name,
                                std::shared_ptr<jack_detail::PortsChanged> changed,
                                std::shared_ptr<jack_detail::LoopNotices> loops,
                                std::uint32_t period) {
    jack_client_t* client = jack_detail::open_client(client_name, period);
    if (client == nullptr) {
        return nullptr;
    }
    auto core = std::make_shared<Core>();
    core->client = client;
    core->client_name = jack_get_client_name(client);
    core->calls = jack_detail::ServerCalls::start();
    core->ports_changed = std::move(changed);
    core->loop_notices = std::move(loops);
    const jack_nframes_t rate = jack_get_sample_rate(client);
    core->frames.store(jack_get_buffer_size(client));
    core->rate.store(rate);
    core->pipewire = jack_detail::library_is_pipewire();
    if (rate > 0) {
        core->period = std::chrono::microseconds(std::uint64_t{jack_get_buffer_size(client)} *
                                                 1'000'000 / rate);
    }
    jack_set_process_callback(client, &Core::process_callback, core.get());
    jack_set_xrun_callback(client, &Core::xrun_callback, core.get());
    jack_set_buffer_size_callback(client, &Core::buffer_size_callback, core.get());
    jack_set_sample_rate_callback(client, &Core::sample_rate_callback, core.get());
    jack_set_port_registration_callback(client, &Core::registration_callback, core.get());
    jack_set_client_registration_callback(client, &Core::client_registration_callback, core.get());
    jack_set_port_connect_callback(client, &Core::connect_callback, core.get());
    jack_on_shutdown(client, &Core::shutdown_callback, core.get());
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        core->calls->finish();
        return nullptr;
    }
    jack_detail::await_first_cycle(*core);
    return core;
}

// A client whose server went away is never closed: libjack's close then
// reaches into the server's shared memory, which is gone or, after a
// restart, belongs to the new server. Its core stays too, as the dead
// client still points to it.
void abandon(const std::shared_ptr<Core>& core) {
    core->closed.store(true);
    core->calls->finish();
    [[maybe_unused]] auto* kept = new std::shared_ptr<Core>(core);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(kept);  // kept on purpose: not a leak to report
#endif
}

// The names of our own ports, kept for the back-end's life: the port for
// one other client's port keeps its name ("in 1") across reopens and server
// restarts, so that connections others made to it by name still find it.
class OwnNames {
    std::mutex mutex;
    std::map<std::pair<bool, std::string>, std::string> kept;  // (input, other) -> own
    unsigned inputs = 0;
    unsigned outputs = 0;

  public:
    std::string fresh(bool input) {
        std::lock_guard lock(mutex);
        return next(input);
    }
    std::string kept_for(bool input, const std::string& other) {
        std::lock_guard lock(mutex);
        std::string& name = kept[{input, other}];
        if (name.empty()) {
            name = next(input);
        }
        return name;
    }

  private:
    std::string next(bool input) {  // under mutex
        return input ? "in " + std::to_string(++inputs) : "out " + std::to_string(++outputs);
    }
};

class JackBackend : public MidiBackend {
  public:
    // The other client's MIDI port of this name with these flags, else nullptr.
    static jack_port_t* find_port(Core& core, const std::string& name, unsigned long flags);
    JackBackend(std::shared_ptr<Core> core, std::string requested_name, std::uint32_t period)
        : core_(std::move(core)),
          requested_name_(std::move(requested_name)),
          period_(period),
          ports_changed_(core_->ports_changed),
          loop_notices_(core_->loop_notices),
          reconnects_(jack_detail::ServerCalls::start()) {}
    ~JackBackend() override;
    JackBackend(const JackBackend&) = delete;
    JackBackend& operator=(const JackBackend&) = delete;

    bool reaches_system() override {
        if (server_lost()) {
            (void)reconnect();
        }
        return !server_lost();
    }
    std::vector<std::string> input_names() override { return names(JackPortIsOutput); }
    std::vector<std::string> output_names() override { return names(JackPortIsInput); }
    std::unique_ptr<MidiInputPort> open_input(const std::string& name) override;
    std::unique_ptr<MidiOutputPort> open_output(const std::string& name) override;

    bool drives_cycles() const override { return true; }
    void set_cycle_sink(CycleSink* sink) override {
        if (sink != nullptr) {
            // A new run hears what libjack says from now on, not what it
            // said while no engine listened (another client's attempts).
            std::string said;
            (void)jack_detail::take_library_lines(said);
        }
        std::lock_guard lock(reconnect_mutex_);
        sink_ = sink;
        const std::shared_ptr<Core> core = current();
        core->sink.store(sink);
        core->wait_cycle_clear();
    }
    CycleStats take_cycle_stats() override {
        const std::shared_ptr<Core> core = current();
        CycleStats stats;
        stats.carried_over = core->carried_over.exchange(0);
        stats.output_dropped = core->output_dropped.exchange(0);
        stats.input_dropped = core->input_dropped.exchange(0);
        stats.xruns = core->xruns.exchange(0);
        stats.library_lines = jack_detail::take_library_lines(stats.library_line);
        return stats;
    }
    std::optional<ClockInfo> clock() const override {
        const std::shared_ptr<Core> core = current();
        return ClockInfo{core->frames.load(std::memory_order_relaxed),
                         core->rate.load(std::memory_order_relaxed), core->pipewire};
    }
    bool wedged() const override {
        return reconnects_->running_for() >= kWedged || current()->calls->running_for() >= kWedged;
    }

    void set_ports_changed(std::function<void()> changed) override {
        std::lock_guard lock(ports_changed_->mutex);
        ports_changed_->call = std::move(changed);
    }
    void set_loops_found(std::function<void()> found) override {
        std::lock_guard lock(loop_notices_->mutex);
        loop_notices_->found = std::move(found);
    }
    std::vector<FeedbackLoop> take_loops() override {
        std::lock_guard lock(loop_notices_->mutex);
        return std::exchange(loop_notices_->loops, {});
    }
    bool server_lost() const override { return current()->dead.load(); }
    bool reconnect() override;

  private:
    std::shared_ptr<Core> current() const {
        std::lock_guard lock(core_mutex_);
        return core_;
    }
    std::vector<std::string> names(unsigned long flags);
    // Registers a port of ours and connects it to the other client's port,
    // on the server-call thread with a bounded wait; returns once the
    // connection stands. The port gets the name kept for that other port, or
    // a fresh one while that name is taken (the same port opened twice).
    // Throws MidiError.
    static jack_port_t* connect_own_port(const std::shared_ptr<Core>& core,
                                         const std::shared_ptr<OwnNames>& names,
                                         const std::string& other, bool input);
    template <typename Slot>
    jack_port_t* open_own_port(const std::shared_ptr<Core>& core, Slot& slot, bool input,
                               const std::string& selected, const std::string& other);
    template <typename Slot, typename Open>
    auto open_port(const std::string& name, Open open);

    mutable std::mutex core_mutex_;  // the pointer below only
    std::shared_ptr<Core> core_;     // replaced when the server comes back
    const std::string requested_name_;
    const std::uint32_t period_;  // asked of PipeWire at each client open
    std::shared_ptr<jack_detail::PortsChanged> ports_changed_;
    std::shared_ptr<jack_detail::LoopNotices> loop_notices_;

    // Reaching a server that went away again (one attempt at a time).
    std::mutex reconnect_mutex_;
    CycleSink* sink_ = nullptr;  // under reconnect_mutex_: the sink a new client gets
    std::shared_ptr<jack_detail::ServerCalls> reconnects_;
    std::chrono::steady_clock::time_point next_attempt_{};
    struct Attempt {
        std::mutex mutex;
        bool done = false;
        std::shared_ptr<Core> core;
    };
    std::shared_ptr<Attempt> attempt_;  // one that outlived its wait

    std::shared_ptr<OwnNames> own_names_ = std::make_shared<OwnNames>();
};

bool JackBackend::reconnect() {
    if (!server_lost()) {
        return true;
    }
    // The window's listing and the engine's watcher both come here: whoever
    // comes second does not wait for the first.
    std::unique_lock lock(reconnect_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !server_lost()) {
        return !server_lost();
    }
    std::shared_ptr<Attempt> attempt = attempt_;
    if (!attempt) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_attempt_) {
            return false;
        }
        next_attempt_ = now + std::chrono::seconds(1);
        attempt = std::make_shared<Attempt>();
        // jack_client_open waits for a server that is there but stopped.
        // The name the client had, so that other programs find our ports
        // under the same full names as before.
        reconnects_->run(
            [attempt, name = current()->client_name, changed = ports_changed_,
             loops = loop_notices_, period = period_] {
                std::shared_ptr<Core> core = open_core(name, changed, loops, period);
                std::lock_guard done(attempt->mutex);
                attempt->core = std::move(core);
                attempt->done = true;
            },
            kBoundedWait);
    }
    std::shared_ptr<Core> fresh;
    {
        std::lock_guard done(attempt->mutex);
        if (!attempt->done) {
            attempt_ = attempt;  // looked at again next time
            return false;
        }
        fresh = std::move(attempt->core);
    }
    attempt_.reset();
    if (!fresh) {
        return false;
    }
    fresh->sink.store(sink_);
    std::shared_ptr<Core> old;
    {
        std::lock_guard swap(core_mutex_);
        old = std::exchange(core_, fresh);
    }
    abandon(old);
    return true;
}

std::vector<std::string> JackBackend::names(unsigned long flags) {
    if (server_lost()) {
        (void)reconnect();  // lists the new server's ports once it is back
    }
    const std::shared_ptr<Core> current_core = current();
    Core& core = *current_core;
    ApiLock lock(core);
    // Ondrel's own ports first; they are made when opened.
    std::vector<std::string> out{flags == JackPortIsOutput ? VIRTUAL_INPUT_NAME
                                                           : VIRTUAL_OUTPUT_NAME};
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

jack_port_t* JackBackend::find_port(Core& core, const std::string& name, unsigned long flags) {
    jack_port_t* port = jack_port_by_name(core.client, name.c_str());
    if (port == nullptr || jack_port_is_mine(core.client, port) ||
        (static_cast<unsigned long>(jack_port_flags(port)) & flags) == 0) {
        return nullptr;
    }
    const char* type = jack_port_type(port);
    return type != nullptr && std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) == 0 ? port : nullptr;
}

jack_port_t* JackBackend::connect_own_port(const std::shared_ptr<Core>& core_ptr,
                                          const std::shared_ptr<OwnNames>& names,
                                          const std::string& other, bool input) {
    Core& core = *core_ptr;
    // A port of our own for other programs ("Virtual In"), connected to
    // nothing; else one connected to the other client's port.
    const bool own_only = other.empty();
    const std::string own = own_only ? (input ? "Virtual In" : "Virtual Out")
                                     : names->kept_for(input, other);
    struct Outcome {
        jack_port_t* port = nullptr;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    const bool answered = core.calls->run(
        [core = core_ptr, names, outcome, own, other, input, own_only] {
            if (!core->usable()) {
                outcome->error = kServerStopped;
                return;
            }
            // The kept name is taken while the same port is open twice (or a
            // port that failed to go is still there); PipeWire would even
            // register a second port under it.
            std::string name = own;
            if (!own_only &&
                jack_port_by_name(core->client, (core->client_name + ":" + own).c_str()) != nullptr) {
                name = names->fresh(input);
            }
            jack_port_t* port =
                jack_port_register(core->client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                   input ? JackPortIsInput : JackPortIsOutput, 0);
            if (port == nullptr) {
                outcome->error = "cannot register JACK port " + name;
                return;
            }
            if (own_only) {
                outcome->port = port;
                return;
            }
            const std::string mine = jack_port_name(port);
            const int rc = input ? jack_connect(core->client, other.c_str(), mine.c_str())
                                 : jack_connect(core->client, mine.c_str(), other.c_str());
            // A connection counts once the server lists it: a server that
            // makes it a little later gets a moment to.
            const auto until = std::chrono::steady_clock::now() + kBoundedWait / 2;
            bool stands = rc == 0 || rc == EEXIST;
            while (stands && !jack_port_connected_to(port, other.c_str())) {
                if (std::chrono::steady_clock::now() >= until) {
                    stands = false;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!stands) {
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
        core.calls->post([core = core_ptr, outcome] {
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

// Takes a slot, registers and connects its own port, and notes its other
// end, for an input or an output; the slot is given back on failure.
template <typename Slot>
jack_port_t* JackBackend::open_own_port(const std::shared_ptr<Core>& core, Slot& slot, bool input,
                                        const std::string& selected, const std::string& other) {
    try {
        jack_port_t* own = connect_own_port(core, own_names_, other, input);
        std::lock_guard ends(core->ends_mutex);
        slot.other = other;
        slot.selected = selected;
        slot.other_unregistered.store(false);
        return own;
    } catch (...) {
        std::lock_guard lock(core->slots_mutex);
        slot.taken = false;
        throw;
    }
}

// The uuid of the other client's port `name` with these flags, by which a
// connection to it is known to be lost later; empty for a port of our own
// (no name), which has no other end. Throws MidiError(missing).
jack_uuid_t other_end(Core& core, const std::string& name, unsigned long flags,
                      const char* missing) {
    jack_uuid_t uuid;
    jack_uuid_clear(&uuid);
    if (!name.empty()) {
        const jack_port_t* other = JackBackend::find_port(core, name, flags);
        if (other == nullptr) {
            throw MidiError(missing);
        }
        uuid = jack_port_uuid(other);
    }
    return uuid;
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

// What opening an input and an output share, under the lock of libjack
// calls: the other client's port the selected name stands for (none for our
// own "Virtual" port) must exist, and a slot must be free. `open` does the
// rest with the core, the slot, that port's name and its uuid.
template <typename Slot, typename Open>
auto JackBackend::open_port(const std::string& name, Open open) {
    constexpr bool input = std::is_same_v<Slot, InputSlot>;
    const std::shared_ptr<Core> core_ptr = current();
    Core& core = *core_ptr;
    ApiLock lock(core);
    const std::string other =
        name == (input ? VIRTUAL_INPUT_NAME : VIRTUAL_OUTPUT_NAME) ? std::string() : name;
    const jack_uuid_t other_uuid =
        other_end(core, other, input ? JackPortIsOutput : JackPortIsInput,
                  input ? "no such input port" : "no such output port");
    Slot* slot = nullptr;
    if constexpr (input) {
        slot = &take_slot(core, core.inputs, "inputs");
    } else {
        slot = &take_slot(core, core.outputs, "outputs");
    }
    return open(core_ptr, *slot, other, other_uuid);
}

std::unique_ptr<MidiInputPort> JackBackend::open_input(const std::string& name) {
    return open_port<InputSlot>(name, [&](const std::shared_ptr<Core>& core_ptr, InputSlot& slot,
                                          const std::string& other, jack_uuid_t other_uuid) {
        Core& core = *core_ptr;
        jack_port_t* own = open_own_port(core_ptr, slot, true, name, other);
        std::unique_ptr<MidiInputPort> input;
        try {
            if (!slot.decoder) {
                slot.decoder = std::make_unique<StreamDecoder>();
            }
            input = jack_detail::make_input(core_ptr, slot, name, other_uuid);
        } catch (...) {
            core.calls->post([core = core_ptr, own] {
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
        core.find_loops();
        return input;
    });
}

std::unique_ptr<MidiOutputPort> JackBackend::open_output(const std::string& name) {
    return open_port<OutputSlot>(name, [&](const std::shared_ptr<Core>& core_ptr, OutputSlot& slot,
                                           const std::string& other, jack_uuid_t other_uuid) {
        try {
            if (!slot.pending.initialized()) {
                slot.pending.init(jack_detail::kPendingBytes);
            }
            slot.pending.reset();
        } catch (...) {
            give_back(*core_ptr, slot);
            throw;
        }
        jack_port_t* own = open_own_port(core_ptr, slot, false, name, other);
        slot.port = own;
        slot.written_cycle.store(0, std::memory_order_relaxed);
        slot.clearing.store(true, std::memory_order_release);
        slot.published.store(true, std::memory_order_release);
        core_ptr->find_loops();
        return jack_detail::make_output(core_ptr, slot, name, other_uuid);
    });
}

// jack_deactivate and jack_client_close wait for the server, which may be
// stopped: they run on the server-call thread, which keeps the core alive,
// and the destructor waits for them only so long. If they never return, the
// client and core are leaked rather than freed under a process thread that
// may yet run.
JackBackend::~JackBackend() {
    set_cycle_sink(nullptr);
    set_ports_changed({});
    set_loops_found({});
    reconnects_->finish();
    const std::shared_ptr<Core> core = current();
    if (core->dead.load()) {
        abandon(core);
        return;
    }
    {
        std::unique_lock lock(core->api_mutex, std::defer_lock);
        const bool locked = lock.try_lock_for(2 * kBoundedWait);
        core->closed.store(true);
        if (!locked) {
            // A thread is inside a libjack call on this client: closing it
            // now could free what that call reads. Leave the client open, and
            // keep the core its process callback points to.
            new std::shared_ptr<Core>(core);
            core->calls->finish();
            return;
        }
    }
    core->calls->run(
        [core] {
            jack_deactivate(core->client);
            jack_client_close(core->client);
        },
        kBoundedWait);
    core->calls->finish();
}

}  // namespace

std::shared_ptr<MidiBackend> make_jack_backend(const std::string& client_name,
                                               std::uint32_t period) {
    jack_detail::route_library_lines();
    std::shared_ptr<Core> core =
        open_core(client_name, std::make_shared<jack_detail::PortsChanged>(),
                  std::make_shared<jack_detail::LoopNotices>(), period);
    if (!core) {
        return nullptr;
    }
    return std::make_shared<JackBackend>(std::move(core), client_name, period);
}

std::shared_ptr<MidiBackend> make_default_backend(const std::string& client_name,
                                                  std::uint32_t period) {
    if (auto jack = make_jack_backend(client_name, period)) {
        return jack;
    }
    return make_rtmidi_backend(client_name);
}

}  // namespace ondrel
