// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/translator.h"

#include "engine/shaped_output.h"
#include "rules/rule_index.h"

#include <algorithm>
#include <optional>

namespace ondrel::engine {

using namespace rules;

namespace {

bool is_capturable(const MidiMessage& message) {
    return message.kind == MidiKind::ControlChange || message.is_note();
}

std::uint16_t place_of(int channel, int note) {
    return static_cast<std::uint16_t>(channel * 128 + note);
}

}  // namespace

Translator::Translator(bool records)
    : records_(records),
      rules_(std::make_shared<CompiledRules>(compile_rules(Json::array()))),
      modifiers_(kStateKeys, kNeverSeen),
      faders_(16 * 128, -1),
      sent_values_(16 * 128),
      note_places_(16 * 128) {
    // A capture adds one control at most; the buffer never has to grow while
    // the process thread holds the lock.
    learn_buffer_.reserve(kStateKeys);
}

// --- The pipeline ------------------------------------------------------------------

void Translator::handle(const MidiMessage& incoming, const std::string* source, Emit& sink) {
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
    Trip trip{sink, source, false, {}};
    trip.tracking_release =
        is_release(message) &&
        note_places_[place_of(message.channel & 0x0F, message.number & 0x7F)].any();

    // 2. Transparent mode copies everything out first, whatever follows.
    if (full_passthrough_) {
        send_all(message, trip);
    }
    run_rules(message, trip);
    if (trip.tracking_release) {
        release_remembered_notes(message, trip);
    }
}

void Translator::capture(const Captured& control, Emit& sink) {
    MidiEndpoint endpoint{capture_word(control.type), control.chan, control.num};
    if (std::find(learn_buffer_.begin(), learn_buffer_.end(), endpoint) == learn_buffer_.end()) {
        learn_buffer_.push_back(std::move(endpoint));
    }
    learning_ = false;
    // Arming empties the buffer, so this control is all it holds.
    if (learn_callback_ && records_) {
        sink.record(OutRecord::captured(control, learn_callback_.get()));
    }
}

void Translator::learn_quiet(LearnCapture::Clock::time_point now, Emit& sink) {
    if (!learning_) {
        return;
    }
    if (const std::optional<Captured> control = learn_capture_.quiet(now)) {
        capture(*control, sink);
    }
}

void Translator::send_all(const MidiMessage& message, Trip& trip) {
    trip.sink.send(message);
    // Only a real release ends a place: a Note On with a fader value keeps
    // the note sounding, so the remembered Note Off must still follow.
    if (trip.tracking_release && is_release(message)) {
        trip.released.set(place_of(message.channel, message.number));
    }
}

void Translator::run_rules(const MidiMessage& message, Trip& trip) {
    // 3. Kinds without a channel or number count as 0.
    const int channel = message.has_channel() ? message.channel : 0;
    const int number = message.has_number() ? message.number : 0;

    // 4. Learn capture.
    if (learning_) {
        // A release skipped by a capture of presses only goes nowhere either,
        // like everything else not captured while the capture is armed.
        if (!is_capturable(message) || (learn_presses_only_ && is_release(message))) {
            return;
        }
        bool consumed = true;
        if (const std::optional<Captured> control =
                learn_capture_.step(message, LearnCapture::Clock::now(), &consumed)) {
            capture(*control, trip.sink);
        }
        if (consumed) {
            return;
        }
    }

    // The 14-bit values that Control Changes build, for the rules that read
    // them.
    if (message.kind == MidiKind::ControlChange) {
        const CompiledRules& rules = *rules_;
        if (number < 64 && (rules.cc14_inputs[channel] >> (number & 31) & 1U) != 0) {
            trip.cc14 = wide_.cc14(channel, number, message.value);
        }
        if ((rules.nrpn_inputs >> channel & 1U) != 0) {
            trip.nrpn = wide_.nrpn(channel, number, message.value);
            trip.nrpn_parameter = wide_.nrpn_parameter(channel);
        }
    }

    // 5. Modifier tracking.
    if (message.is_note()) {
        const bool held = message.kind == MidiKind::NoteOn && message.value > 0;
        modifiers_[match_key(kClassNote, channel, number)] = held ? kHeld : kReleased;
    } else if (message.kind == MidiKind::ControlChange) {
        modifiers_[match_key(kClassCc, channel, number)] =
            message.value > kCcThreshold ? kHeld : kReleased;
    }

    // 6. and 7. Conditional rules first, then clone rules.
    if (apply_conditional(message, channel, number, trip) ||
        apply_clone(message, channel, number, trip)) {
        return;
    }

    // 8. A modifier's own messages are swallowed.
    const int key = message_key(message);
    if (key >= 0 && rules_->swallows[key] != 0) {
        return;
    }

    // 9. Final pass-through.
    if (passthrough_ && !full_passthrough_) {
        send_all(message, trip);
    }
}

bool Translator::apply_conditional(const MidiMessage& message, int channel, int number,
                                   Trip& trip) {
    const int key = message_key(message);
    if (key < 0) {
        return false;
    }
    const CompiledRules& rules = *rules_;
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
        const ConditionalRule& rule = rules.conditional[index];
        if (modifiers_[rule.modifier_key] != kHeld || !trip.from(rule.options.port)) {
            continue;
        }
        if (!matched) {
            // The modifier pressed while the note input is already held.
            matched = modifiers_[rule.input_key] == kHeld;
        }
        if (!matched) {
            continue;
        }
        const int in_value = input_value(rule.input, message, trip);
        if (in_value < 0) {
            continue;
        }
        const int press = toggle_press(rule.options, rule.shape, message);
        if (press == 0) {
            return true;  // a toggle's release: consumed
        }

        MidiMessage out;
        const bool sent =
            emit_rewritten(message, in_value, rule.out_chan >= 0 ? rule.out_chan : channel,
                           rule.out_num >= 0 ? rule.out_num : number, rule.fader, rule.options,
                           rule.shape, press, trip, out);
        if (rule.options.pickup) {
            pickup_previous_[static_cast<std::size_t>(rule.options.id)] =
                static_cast<std::int16_t>(out.value);
        }
        if (records_) {
            trip.sink.record(sent ? OutRecord::translated(message, out, rule.mode)
                                  : OutRecord::held(message));
        }
        return true;
    }
    return false;
}

bool Translator::apply_clone(const MidiMessage& message, int channel, int number, Trip& trip) {
    const int key = message_key(message);
    if (key < 0 || rules_->first_clone[key] < 0) {
        return false;
    }
    const CompiledRules& rules = *rules_;
    const CloneRule* found = &rules.clone[rules.first_clone[key]];
    if ((rules.port_scoped || rules.nrpn_inputs != 0) &&
        (!trip.from(found->options.port) || input_value(found->input, message, trip) < 0)) {
        // Rules limited to another input, or to another parameter, step
        // aside for the next one.
        found = nullptr;
        for (const std::uint32_t* i = rules.clone_by_input.begin(key);
             i != rules.clone_by_input.end(key); ++i) {
            const CloneRule& candidate = rules.clone[*i];
            if (trip.from(candidate.options.port) &&
                input_value(candidate.input, message, trip) >= 0) {
                found = &candidate;
                break;
            }
        }
        if (found == nullptr) {
            return false;
        }
    }
    const CloneRule& rule = *found;
    const int in_value = input_value(rule.input, message, trip);
    if (in_value < 0) {
        return false;
    }
    const int press =
        rule.outputs.empty() ? -1 : toggle_press(rule.options, rule.outputs.front().shape, message);
    if (press == 0) {
        return true;  // a toggle's release: consumed
    }
    std::size_t sent = 0;
    MidiMessage out;
    for (const CloneTarget& target : rule.outputs) {
        sent += emit_rewritten(message, in_value, target.chan >= 0 ? target.chan : channel,
                               target.num >= 0 ? target.num : number, rule.fader, rule.options,
                               target.shape, press, trip, out);
    }
    if (rule.options.pickup) {
        pickup_previous_[static_cast<std::size_t>(rule.options.id)] =
            static_cast<std::int16_t>(out.value);
    }
    if (records_) {
        trip.sink.record(sent > 0 || rule.outputs.empty() ? OutRecord::cloned(message, sent)
                                                          : OutRecord::held(message));
    }
    return true;
}

int Translator::input_value(const Endpoint& input, const MidiMessage& message, const Trip& trip) {
    switch (input.type) {
        case Endpoint::Type::Cc14:
            return trip.cc14;
        case Endpoint::Type::Nrpn:
            return trip.nrpn_parameter == input.num ? trip.nrpn : -1;
        case Endpoint::Type::PitchBend:
            return message.value14;
        default:
            return message.value;
    }
}

int Translator::toggle_press(const RuleOptions& options, const OutputShape& shape,
                             const MidiMessage& message) {
    if (shape.toggle_slot < 0) {
        return -1;
    }
    bool high = toggle_high_[static_cast<std::size_t>(options.id)] != 0;
    const bool press = rules::toggle_press(message.is_note(), message.kind == MidiKind::NoteOn,
                                           message.value, &high);
    toggle_high_[static_cast<std::size_t>(options.id)] = high ? 1 : 0;
    return press ? 1 : 0;
}

bool Translator::emit_rewritten(const MidiMessage& message, int in_value, int out_channel,
                                int out_number, bool fader, const RuleOptions& options,
                                const OutputShape& shape, int press, Trip& trip, MidiMessage& out) {
    int value = fader ? fader_step(out_channel, out_number, message, options.encoder, options.step)
                      : in_value;
    bool note_on = message.kind == MidiKind::NoteOn && message.value > 0;
    if (press > 0) {
        std::uint8_t& on = toggle_on_[static_cast<std::size_t>(shape.toggle_slot)];
        on ^= 1U;
        value = on != 0 ? shape.ends.hi : shape.ends.lo;
        note_on = on != 0;
    } else if (!shape.table.empty() && (note_on || !message.is_note()) &&
               message.kind != MidiKind::PolyPressure) {
        value = shape.table[static_cast<std::size_t>(value)];
    }
    // A press stays a press: the velocity a Note On is sent with is at
    // least 1, and a toggled-off note is let go.
    const bool note_out = shape.type == Endpoint::Type::Note ||
                          (shape.type == Endpoint::Type::Untested && message.is_note());
    if (note_out && note_on && value == 0) {
        value = 1;
    }
    if (options.pickup && message.kind == MidiKind::ControlChange &&
        (shape.type == Endpoint::Type::Untested || shape.type == Endpoint::Type::Cc) &&
        !pickup_allows(options, out_channel * 128 + out_number, value)) {
        out.value = static_cast<std::uint8_t>(value);  // what the pickup compared
        return false;
    }
    if (press < 0 && shape.type == Endpoint::Type::Untested) {
        // The message's own kind, as every rule without a kind of its own.
        rewrite_into(message, out_channel, out_number, value, out);
        send_all(out, trip);
        remember_note(message, out);
        remember_sent(options, out);
        return true;
    }
    OutputMessages messages;
    if (press >= 0 && note_out && !note_on) {
        messages.messages[0] = MidiMessage::note_off(out_channel, out_number, 0);
        messages.count = 1;
    } else {
        output_messages(message, shape.type, out_channel, out_number, value, messages);
    }
    for (int i = 0; i < messages.count; ++i) {
        send_all(messages.messages[static_cast<std::size_t>(i)], trip);
    }
    out = messages.messages[static_cast<std::size_t>(messages.shown)];
    if (press < 0) {
        remember_note(message, out);
    }
    if (messages.count == 1) {
        remember_sent(options, out);
    }
    return true;
}

bool Translator::pickup_allows(const RuleOptions& options, int place, int value) const {
    const SentValue& last = sent_values_[static_cast<std::size_t>(place)];
    if (last.value < 0 || (last.rule == options.id && last.rule_set == rule_set_)) {
        return true;  // nothing to catch up with, or this rule leads the place
    }
    if (value == last.value) {
        return true;
    }
    // Crossing the remembered value between this rule's previous incoming
    // value and this one also catches it.
    const int previous = pickup_previous_[static_cast<std::size_t>(options.id)];
    return previous >= 0 && (previous < last.value) != (value < last.value);
}

void Translator::remember_sent(const RuleOptions& options, const MidiMessage& sent) {
    if (sent.kind == MidiKind::ControlChange) {
        sent_values_[sent.channel * 128 + sent.number] = {static_cast<std::int16_t>(sent.value),
                                                          options.id, rule_set_};
    }
}

void Translator::remember_note(const MidiMessage& incoming, const MidiMessage& sent) {
    if (incoming.kind != MidiKind::NoteOn || incoming.value == 0 || sent.kind != MidiKind::NoteOn ||
        sent.value == 0) {
        return;
    }
    note_places_[place_of(incoming.channel, incoming.number)].set(
        place_of(sent.channel, sent.number));
}

void Translator::release_remembered_notes(const MidiMessage& release, Trip& trip) {
    // A copy on the stack: the places are forgotten before the Note Offs go
    // out, and nothing here allocates on the JACK process thread.
    Places& remembered = note_places_[place_of(release.channel, release.number)];
    const Places places = remembered;
    remembered.reset();
    for (std::size_t place = places._Find_first(); place < places.size();
         place = places._Find_next(place)) {
        if (trip.released.test(place)) {
            continue;
        }
        send_all(MidiMessage::note_off(static_cast<int>(place / 128),
                                       static_cast<int>(place % 128), release.value),
                 trip);
    }
}

int Translator::fader_step(int channel, int number, const MidiMessage& message, Encoder encoder,
                           int step) {
    const int incoming = message.kind == MidiKind::ControlChange ? message.value : 0;
    std::int16_t& stored = faders_[static_cast<std::size_t>(channel * 128 + number)];
    const int current = stored < 0 ? 64 : stored;
    const int next = std::clamp(current + encoder_delta(encoder, incoming) * step, 0, 127);
    stored = static_cast<std::int16_t>(next);
    return next;
}

// --- Inputs that go, and the end of the program ----------------------------------

void Translator::release_input(const Places& held, const std::string* source, Emit& sink) {
    // The releases are no control the user moved: the learn capture stays
    // armed for the next real one.
    const bool learning = learning_;
    learning_ = false;
    for (std::size_t place = held._Find_first(); place < held.size();
         place = held._Find_next(place)) {
        handle(MidiMessage::note_off(static_cast<int>(place / 128), static_cast<int>(place % 128),
                                     0),
               source, sink);
    }
    learning_ = learning;
}

Places Translator::take_sounding_notes() {
    Places places;
    for (Places& remembered : note_places_) {
        places |= remembered;
        remembered.reset();
    }
    return places;
}

// --- Settings ----------------------------------------------------------------------

void Translator::set_flags(bool passthrough, bool full_passthrough) {
    passthrough_ = passthrough;
    full_passthrough_ = full_passthrough;
}

std::shared_ptr<const CompiledRules> Translator::set_rules(
    std::shared_ptr<const CompiledRules> rules) {
    // Sized off the process thread: the rule swap is never made in a cycle.
    pickup_previous_.assign(rules->conditional.size() + rules->clone.size(), -1);
    toggle_high_.assign(rules->conditional.size() + rules->clone.size(), 0);
    toggle_on_.assign(static_cast<std::size_t>(rules->toggle_slots), 0);
    wide_.clear();
    rules_.swap(rules);
    ++rule_set_;
    return rules;
}

std::shared_ptr<const LearnCallback> Translator::set_learn(
    bool active, std::shared_ptr<const LearnCallback> callback, bool presses_only) {
    learning_ = active;
    learn_capture_.reset();
    learn_presses_only_ = presses_only;
    learn_callback_.swap(callback);
    learn_buffer_.clear();
    return callback;
}

// --- State views ----------------------------------------------------------------------

std::map<std::tuple<std::string, int, int>, bool> Translator::modifiers_state() const {
    std::map<std::tuple<std::string, int, int>, bool> out;
    for (int key = 0; key < kStateKeys; ++key) {
        if (modifiers_[static_cast<std::size_t>(key)] == kNeverSeen) {
            continue;
        }
        const int match_class = key / (16 * 128);
        out[{match_class == kClassCc ? "cc" : "note", (key / 128) % 16, key % 128}] =
            modifiers_[static_cast<std::size_t>(key)] == kHeld;
    }
    return out;
}

std::map<std::pair<int, int>, int> Translator::virtual_values() const {
    std::map<std::pair<int, int>, int> out;
    for (int place = 0; place < 16 * 128; ++place) {
        if (faders_[static_cast<std::size_t>(place)] >= 0) {
            out[{place / 128, place % 128}] = faders_[static_cast<std::size_t>(place)];
        }
    }
    return out;
}

}  // namespace ondrel::engine
