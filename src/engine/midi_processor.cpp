// The engine's construction, its outbox, the settings the window hands it,
// and the state views that the tests and the window read.
#include "engine/midi_processor.h"

#include "engine/rule_index.h"

namespace ondrel {

MidiProcessor::MidiProcessor(LogCallback log_callback, std::shared_ptr<MidiBackend> backend)
    : log_callback_(std::move(log_callback)),
      backend_(backend ? std::move(backend) : make_rtmidi_backend()),
      rules_(std::make_unique<engine::CompiledRules>(engine::compile_rules(Json::array()))),
      modifiers_(engine::kStateKeys, engine::kNeverSeen),
      faders_(16 * 128, -1),
      note_places_(16 * 128) {}

// --- Outbox -------------------------------------------------------------------

void MidiProcessor::_queue_log(std::string line) {
    if (log_callback_) {
        outbox_.push_back(OutItem{std::move(line), {}, {}});
    }
}

MidiProcessor::Outbox MidiProcessor::_take_outbox() {
    Outbox out;
    out.swap(outbox_);
    return out;
}

void MidiProcessor::_deliver(Outbox& outbox) {
    for (OutItem& item : outbox) {
        if (item.learn_callback) {
            item.learn_callback(item.capture);
        } else {
            log_event(item.line);
        }
    }
}

void MidiProcessor::log_event(const std::string& line) {
    if (log_callback_) {
        log_callback_(line);
    }
}

// --- Settings from the window ----------------------------------------------------

void MidiProcessor::set_rules(const Json& rules) {
    // Compiling a long list takes a while; only the swap holds the lock, so
    // translation never waits for it.
    auto compiled = std::make_unique<const engine::CompiledRules>(engine::compile_rules(rules));
    _locked([&] {
        for (const std::string& warning : compiled->warnings) {
            _queue_log(warning);
        }
        rules_.swap(compiled);
    });
    // The old rules are freed here, outside the lock.
}

void MidiProcessor::set_learn_mode(bool active, LearnCallback callback) {
    {
        std::lock_guard lock(mutex_);
        learning_ = active;
        learn_callback_.swap(callback);
        learn_buffer_.clear();
    }
    // The previous callback is destroyed here, outside the lock.
}

void MidiProcessor::set_flags(bool passthrough, bool full_passthrough) {
    std::lock_guard lock(mutex_);
    passthrough_ = passthrough;
    full_passthrough_ = full_passthrough;
}

bool MidiProcessor::passthrough() const {
    std::lock_guard lock(mutex_);
    return passthrough_;
}

bool MidiProcessor::full_passthrough() const {
    std::lock_guard lock(mutex_);
    return full_passthrough_;
}

int MidiProcessor::_fader_step(int channel, int number, const MidiMessage& message) {
    std::lock_guard lock(mutex_);
    return _fader_step_locked(channel & 0x0F, number & 0x7F, message);
}

bool MidiProcessor::_match_msg(const MidiMessage& message, const MidiEndpoint& endpoint) {
    Json object = Json::object();
    object["type"] = endpoint.type;
    object["chan"] = endpoint.chan;
    object["num"] = endpoint.num;
    return _match_msg(message, object);
}

bool MidiProcessor::_match_msg(const MidiMessage& message, const Json& endpoint) {
    return engine::read_endpoint(&endpoint).matches(message);
}

// --- State views ----------------------------------------------------------------------

std::map<std::tuple<std::string, int, int>, bool> MidiProcessor::modifiers_state() const {
    std::lock_guard lock(mutex_);
    std::map<std::tuple<std::string, int, int>, bool> out;
    for (int key = 0; key < engine::kStateKeys; ++key) {
        if (modifiers_[key] == engine::kNeverSeen) {
            continue;
        }
        const int match_class = key / (16 * 128);
        out[{match_class == engine::kClassCc ? "cc" : "note", (key / 128) % 16, key % 128}] =
            modifiers_[key] == engine::kHeld;
    }
    return out;
}

std::map<std::pair<int, int>, int> MidiProcessor::virtual_values() const {
    std::lock_guard lock(mutex_);
    std::map<std::pair<int, int>, int> out;
    for (int place = 0; place < 16 * 128; ++place) {
        if (faders_[place] >= 0) {
            out[{place / 128, place % 128}] = faders_[place];
        }
    }
    return out;
}

bool MidiProcessor::learning() const {
    std::lock_guard lock(mutex_);
    return learning_;
}

std::vector<MidiEndpoint> MidiProcessor::learn_buffer() const {
    std::lock_guard lock(mutex_);
    return learn_buffer_;
}

std::size_t MidiProcessor::open_input_count() const {
    std::lock_guard lock(mutex_);
    return in_ports_.size();
}

std::size_t MidiProcessor::open_output_count() const {
    std::lock_guard lock(mutex_);
    return out_ports_.size();
}

}  // namespace ondrel
