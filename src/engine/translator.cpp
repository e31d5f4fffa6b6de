// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/translator.h"

#include "rules/rule_index.h"

#include <algorithm>
#include <optional>

namespace ondrel::engine {

using namespace rules;

namespace {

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
        MidiEndpoint endpoint{message.kind == MidiKind::ControlChange ? "cc" : "note", channel,
                              number};
        if (std::find(learn_buffer_.begin(), learn_buffer_.end(), endpoint) ==
            learn_buffer_.end()) {
            learn_buffer_.push_back(std::move(endpoint));
        }
        learning_ = false;
        // Arming empties the buffer, so this control is all it holds.
        if (learn_callback_ && records_) {
            trip.sink.record(OutRecord::captured(message.kind == MidiKind::ControlChange, channel,
                                                 number, learn_callback_.get()));
        }
        return;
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

        MidiMessage out;
        const bool sent =
            emit_rewritten(message, rule.out_chan >= 0 ? rule.out_chan : channel,
                           rule.out_num >= 0 ? rule.out_num : number, rule.fader, rule.options,
                           trip, out);
        if (rule.options.pickup) {
            pickup_previous_[static_cast<std::size_t>(rule.options.id)] = message.value;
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
    if (rules.port_scoped && !trip.from(found->options.port)) {
        // Rules limited to another input step aside for the next one.
        found = nullptr;
        for (const std::uint32_t* i = rules.clone_by_input.begin(key);
             i != rules.clone_by_input.end(key); ++i) {
            if (trip.from(rules.clone[*i].options.port)) {
                found = &rules.clone[*i];
                break;
            }
        }
        if (found == nullptr) {
            return false;
        }
    }
    const CloneRule& rule = *found;
    std::size_t sent = 0;
    MidiMessage out;
    for (const CloneTarget& target : rule.outputs) {
        sent += emit_rewritten(message, target.chan >= 0 ? target.chan : channel,
                               target.num >= 0 ? target.num : number, rule.fader, rule.options,
                               trip, out);
    }
    if (rule.options.pickup) {
        pickup_previous_[static_cast<std::size_t>(rule.options.id)] = message.value;
    }
    if (records_) {
        trip.sink.record(sent > 0 || rule.outputs.empty() ? OutRecord::cloned(message, sent)
                                                          : OutRecord::held(message));
    }
    return true;
}

bool Translator::emit_rewritten(const MidiMessage& message, int out_channel, int out_number,
                                bool fader, const RuleOptions& options, Trip& trip,
                                MidiMessage& out) {
    const int value = fader ? fader_step(out_channel, out_number, message, options.encoder,
                                         options.step)
                            : int{message.value};
    if (options.pickup && message.kind == MidiKind::ControlChange &&
        !pickup_allows(options, out_channel * 128 + out_number, value)) {
        return false;
    }
    out = rewritten(message, out_channel, out_number, value);
    send_all(out, trip);
    remember_note(message, out);
    remember_sent(options, out);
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
    rules_.swap(rules);
    ++rule_set_;
    return rules;
}

std::shared_ptr<const LearnCallback> Translator::set_learn(
    bool active, std::shared_ptr<const LearnCallback> callback, bool presses_only) {
    learning_ = active;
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
