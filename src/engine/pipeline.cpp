#include "engine/midi_processor.h"

#include "engine/rule_index.h"

#include <algorithm>
#include <exception>

namespace ondrel {

namespace {

constexpr std::uint8_t kNeverSeen = 0;
constexpr std::uint8_t kReleased = 1;
constexpr std::uint8_t kHeld = 2;

bool is_capturable(const MidiMessage& message) {
    return message.kind == MidiKind::ControlChange || message.is_note();
}

bool is_release(const MidiMessage& message) {
    return message.kind == MidiKind::NoteOff ||
           (message.kind == MidiKind::NoteOn && message.value == 0);
}

std::uint16_t place_of(int channel, int note) {
    return static_cast<std::uint16_t>(channel * 128 + note);
}

// A copy that carries a rule's channel, number and value. Kinds other than
// Control Change and notes keep their number and value, as the rules leave
// them alone.
MidiMessage rewritten(const MidiMessage& message, int channel, int number, int value) {
    MidiMessage out = message;
    out.channel = static_cast<std::uint8_t>(channel);
    if (message.kind == MidiKind::ControlChange || message.is_note()) {
        out.number = static_cast<std::uint8_t>(number);
        out.value = static_cast<std::uint8_t>(value);
    }
    return out;
}

}  // namespace

MidiProcessor::MidiProcessor(LogCallback log_callback, std::shared_ptr<MidiBackend> backend)
    : log_callback_(std::move(log_callback)),
      backend_(backend ? std::move(backend) : make_rtmidi_backend()),
      rules_(std::make_unique<engine::CompiledRules>(engine::compile_rules(Json::array()))),
      modifiers_(engine::kStateKeys, kNeverSeen),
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
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& warning : compiled->warnings) {
            _queue_log(warning);
        }
        rules_.swap(compiled);
        out = _take_outbox();
    }
    _deliver(out);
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

// --- The pipeline ------------------------------------------------------------------

void MidiProcessor::process(const MidiMessage& message) {
    Outbox out;
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        try {
            _handle_message(message);
        } catch (...) {
            failure = std::current_exception();
        }
        tracking_release_ = false;
        out = _take_outbox();
    }
    _deliver(out);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void MidiProcessor::_send_all(const MidiMessage& message) {
    for (const auto& port : out_ports_) {
        port->send(message);
    }
    if (tracking_release_ && message.is_note()) {
        release_sent_.push_back(place_of(message.channel, message.number));
    }
}

void MidiProcessor::_handle_message(const MidiMessage& incoming) {
    // 1. Clock and transport never leave the engine.
    if (incoming.is_realtime()) {
        return;
    }
    // A message built by hand rather than decoded may carry fields beyond
    // their 4, 7 or 14 bits; the tables are indexed by them, so take it as the
    // wire would carry it.
    std::optional<MidiMessage> clipped;
    if (incoming.channel > 15 || incoming.number > 127 || incoming.value > 127 ||
        incoming.value14 > 0x3FFF) {
        clipped = MidiMessage::from_bytes(incoming.to_bytes());
        if (!clipped) {
            return;
        }
    }
    const MidiMessage& message = clipped ? *clipped : incoming;
    const bool release = is_release(message);
    tracking_release_ =
        release && !note_places_[place_of(message.channel & 0x0F, message.number & 0x7F)].empty();
    release_sent_.clear();

    // 2. Transparent mode copies everything out first, whatever follows.
    if (full_passthrough_) {
        _send_all(message);
    }
    _run_rules(message);
    if (tracking_release_) {
        _release_remembered_notes(message);
    }
}

void MidiProcessor::_run_rules(const MidiMessage& message) {
    // 3. Kinds without a channel or number count as 0.
    const int channel = message.has_channel() ? message.channel : 0;
    const int number = message.has_number() ? message.number : 0;

    // 4. Learn capture.
    if (learning_) {
        if (!is_capturable(message)) {
            return;
        }
        MidiEndpoint endpoint{message.kind == MidiKind::ControlChange ? "cc" : "note", channel,
                              number};
        if (std::find(learn_buffer_.begin(), learn_buffer_.end(), endpoint) ==
            learn_buffer_.end()) {
            learn_buffer_.push_back(std::move(endpoint));
        }
        learning_ = false;
        if (learn_callback_) {
            outbox_.push_back(OutItem{{}, learn_callback_, learn_buffer_});
        }
        return;
    }

    // 5. Modifier tracking.
    if (message.is_note()) {
        const bool held = message.kind == MidiKind::NoteOn && message.value > 0;
        modifiers_[engine::match_key(engine::kClassNote, channel, number)] =
            held ? kHeld : kReleased;
    } else if (message.kind == MidiKind::ControlChange) {
        modifiers_[engine::match_key(engine::kClassCc, channel, number)] =
            message.value > CC_THRESHOLD ? kHeld : kReleased;
    }

    // 6. and 7. Conditional rules first, then clone rules.
    if (_apply_conditional(message, channel, number) || _apply_clone(message, channel, number)) {
        return;
    }

    // 8. A modifier's own messages are swallowed.
    const int key = engine::message_key(message);
    if (key >= 0 && rules_->swallows[key] != 0) {
        return;
    }

    // 9. Final pass-through.
    if (passthrough_ && !full_passthrough_) {
        _send_all(message);
    }
}

bool MidiProcessor::_apply_conditional(const MidiMessage& message, int channel, int number) {
    const int key = engine::message_key(message);
    if (key < 0) {
        return false;
    }
    const engine::CompiledRules& rules = *rules_;
    // Two ascending lists of candidates, walked together so that list order
    // decides: rules whose input is this control (direct match), and rules
    // whose modifier is this control (held-input match).
    const std::uint32_t* direct = rules.by_input.begin(key);
    const std::uint32_t* direct_end = rules.by_input.end(key);
    const std::uint32_t* held = rules.by_modifier.begin(key);
    const std::uint32_t* held_end = rules.by_modifier.end(key);

    while (direct != direct_end || held != held_end) {
        std::uint32_t index;
        bool matched;
        if (held == held_end || (direct != direct_end && *direct <= *held)) {
            index = *direct;
            if (held != held_end && *held == index) {
                ++held;
            }
            ++direct;
            matched = true;
        } else {
            index = *held++;
            matched = false;
        }
        const engine::ConditionalRule& rule = rules.conditional[index];
        if (modifiers_[rule.modifier_key] != kHeld) {
            continue;
        }
        if (!matched) {
            // The modifier pressed while the note input is already held.
            matched = modifiers_[rule.input_key] == kHeld;
        }
        if (!matched) {
            continue;
        }

        const MidiMessage out =
            _emit_rewritten(message, rule.out_chan >= 0 ? rule.out_chan : channel,
                            rule.out_num >= 0 ? rule.out_num : number, rule.fader);
        if (log_callback_) {
            _queue_log("Translated: " + message.text() + " -> " + out.text() +
                       " (Ch:" + std::to_string(out.channel) + ") [" + rule.mode + "]");
        }
        return true;
    }
    return false;
}

bool MidiProcessor::_apply_clone(const MidiMessage& message, int channel, int number) {
    const int key = engine::message_key(message);
    if (key < 0 || rules_->first_clone[key] < 0) {
        return false;
    }
    const engine::CloneRule& rule = rules_->clone[rules_->first_clone[key]];
    for (const engine::CloneTarget& target : rule.outputs) {
        _emit_rewritten(message, target.chan >= 0 ? target.chan : channel,
                        target.num >= 0 ? target.num : number, rule.fader);
    }
    if (log_callback_) {
        _queue_log("Cloned: " + message.text() + " -> " + std::to_string(rule.outputs.size()) +
                   " targets");
    }
    return true;
}

MidiMessage MidiProcessor::_emit_rewritten(const MidiMessage& message, int out_channel,
                                           int out_number, bool fader) {
    const int value =
        fader ? _fader_step_locked(out_channel, out_number, message) : int{message.value};
    const MidiMessage out = rewritten(message, out_channel, out_number, value);
    _send_all(out);
    _remember_note(message, out);
    return out;
}

void MidiProcessor::_remember_note(const MidiMessage& incoming, const MidiMessage& sent) {
    if (incoming.kind != MidiKind::NoteOn || incoming.value == 0 || sent.kind != MidiKind::NoteOn ||
        sent.value == 0) {
        return;
    }
    auto& places = note_places_[place_of(incoming.channel, incoming.number)];
    const std::uint16_t place = place_of(sent.channel, sent.number);
    if (std::find(places.begin(), places.end(), place) == places.end()) {
        places.push_back(place);
    }
}

void MidiProcessor::_release_remembered_notes(const MidiMessage& release) {
    std::vector<std::uint16_t> places;
    places.swap(note_places_[place_of(release.channel, release.number)]);
    for (std::uint16_t place : places) {
        if (std::find(release_sent_.begin(), release_sent_.end(), place) != release_sent_.end()) {
            continue;
        }
        _send_all(MidiMessage::note_off(place / 128, place % 128, release.value));
    }
}

int MidiProcessor::_fader_step_locked(int channel, int number, const MidiMessage& message) {
    const int incoming = message.kind == MidiKind::ControlChange ? message.value : 0;
    std::int16_t& stored = faders_[channel * 128 + number];
    const int current = stored < 0 ? 64 : stored;
    const int next = std::clamp(current + engine::fader_delta(incoming), 0, 127);
    stored = static_cast<std::int16_t>(next);
    return next;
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
        if (modifiers_[key] == kNeverSeen) {
            continue;
        }
        const int match_class = key / (16 * 128);
        out[{match_class == engine::kClassCc ? "cc" : "note", (key / 128) % 16, key % 128}] =
            modifiers_[key] == kHeld;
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
