// The message pipeline: what one incoming message does, under the engine
// lock, from the real-time filter to the final pass-through.
#include "engine/midi_processor.h"

#include "rules/rule_index.h"

#include <algorithm>

namespace ondrel {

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

// --- The pipeline ------------------------------------------------------------------

void MidiProcessor::process(const MidiMessage& message) {
    _locked([&] { _handle_message(message); });
}

void MidiProcessor::_send_all(const MidiMessage& message, MessageState& state) {
    // An output that cannot take the message loses it alone: the others,
    // and the rest of the message's handling, go on.
    const bool sysex = message.kind == MidiKind::SystemExclusive;
    for (const auto& open : out_ports_) {
        MidiOutputPort& port = *open;
        // Only a SysEx can outgrow what a port carries; nothing else asks.
        if (sysex) {
            const std::size_t limit = port.max_message_size();
            if (limit > 0 && message.sysex.size() > limit) {
                _output_dropped(_output_index(&port),
                                {DropCode::TooLargeForOutput, 0,
                                 static_cast<std::uint32_t>(message.sysex.size()),
                                 static_cast<std::uint32_t>(limit)});
                continue;
            }
        }
        try {
            port.send(message);  // never throws inside a cycle
        } catch (const std::exception& error) {
            _send_failed(_output_index(&port), error.what());
        }
    }
    // Only a real release ends a place: a Note On with a fader value keeps
    // the note sounding, so the remembered Note Off must still follow.
    if (state.tracking_release && is_release(message)) {
        state.released.set(place_of(message.channel, message.number));
    }
}

void MidiProcessor::_handle_message(const MidiMessage& incoming, const std::string* source) {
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
    MessageState state;
    state.source = source;
    state.tracking_release =
        is_release(message) &&
        note_places_[place_of(message.channel & 0x0F, message.number & 0x7F)].any();

    // 2. Transparent mode copies everything out first, whatever follows.
    if (full_passthrough_) {
        _send_all(message, state);
    }
    _run_rules(message, state);
    if (state.tracking_release) {
        _release_remembered_notes(message, state);
    }
}

void MidiProcessor::_run_rules(const MidiMessage& message, MessageState& state) {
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
        // Arming empties the buffer, so this control is all it holds.
        if (learn_callback_) {
            _push(engine::OutRecord::captured(message.kind == MidiKind::ControlChange, channel,
                                              number, learn_callback_.get()));
        }
        return;
    }

    // 5. Modifier tracking.
    if (message.is_note()) {
        const bool held = message.kind == MidiKind::NoteOn && message.value > 0;
        modifiers_[rules::match_key(rules::kClassNote, channel, number)] =
            held ? rules::kHeld : rules::kReleased;
    } else if (message.kind == MidiKind::ControlChange) {
        modifiers_[rules::match_key(rules::kClassCc, channel, number)] =
            message.value > CC_THRESHOLD ? rules::kHeld : rules::kReleased;
    }

    // 6. and 7. Conditional rules first, then clone rules.
    if (_apply_conditional(message, channel, number, state) ||
        _apply_clone(message, channel, number, state)) {
        return;
    }

    // 8. A modifier's own messages are swallowed.
    const int key = rules::message_key(message);
    if (key >= 0 && rules_->swallows[key] != 0) {
        return;
    }

    // 9. Final pass-through.
    if (passthrough_ && !full_passthrough_) {
        _send_all(message, state);
    }
}

bool MidiProcessor::_apply_conditional(const MidiMessage& message, int channel, int number,
                                       MessageState& state) {
    const int key = rules::message_key(message);
    if (key < 0) {
        return false;
    }
    const rules::CompiledRules& rules = *rules_;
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
        const rules::ConditionalRule& rule = rules.conditional[index];
        if (modifiers_[rule.modifier_key] != rules::kHeld || !state.from(rule.options.port)) {
            continue;
        }
        if (!matched) {
            // The modifier pressed while the note input is already held.
            matched = modifiers_[rule.input_key] == rules::kHeld;
        }
        if (!matched) {
            continue;
        }

        const std::optional<MidiMessage> out = _emit_rewritten(
            message, rule.out_chan >= 0 ? rule.out_chan : channel,
            rule.out_num >= 0 ? rule.out_num : number, rule.fader, rule.options, state);
        if (rule.options.pickup) {
            rules.pickup_previous[rule.options.id] = message.value;
        }
        if (log_callback_) {
            _push(out ? engine::OutRecord::translated(message, *out, rule.mode)
                      : engine::OutRecord::held(message));
        }
        return true;
    }
    return false;
}

bool MidiProcessor::_apply_clone(const MidiMessage& message, int channel, int number,
                                 MessageState& state) {
    const int key = rules::message_key(message);
    if (key < 0 || rules_->first_clone[key] < 0) {
        return false;
    }
    const rules::CompiledRules& rules = *rules_;
    const rules::CloneRule* found = &rules.clone[rules.first_clone[key]];
    if (rules.port_scoped && !state.from(found->options.port)) {
        // Rules limited to another input step aside for the next one.
        found = nullptr;
        for (const std::uint32_t* i = rules.clone_by_input.begin(key);
             i != rules.clone_by_input.end(key); ++i) {
            if (state.from(rules.clone[*i].options.port)) {
                found = &rules.clone[*i];
                break;
            }
        }
        if (found == nullptr) {
            return false;
        }
    }
    const rules::CloneRule& rule = *found;
    std::size_t sent = 0;
    for (const rules::CloneTarget& target : rule.outputs) {
        sent += _emit_rewritten(message, target.chan >= 0 ? target.chan : channel,
                                target.num >= 0 ? target.num : number, rule.fader, rule.options,
                                state)
                    .has_value();
    }
    if (rule.options.pickup) {
        rules.pickup_previous[rule.options.id] = message.value;
    }
    if (log_callback_) {
        _push(sent > 0 || rule.outputs.empty() ? engine::OutRecord::cloned(message, sent)
                                               : engine::OutRecord::held(message));
    }
    return true;
}

std::optional<MidiMessage> MidiProcessor::_emit_rewritten(const MidiMessage& message,
                                                          int out_channel, int out_number,
                                                          bool fader,
                                                          const rules::RuleOptions& options,
                                                          MessageState& state) {
    const int value = fader ? _fader_step_locked(out_channel, out_number, message, options.encoder,
                                                 options.step)
                            : int{message.value};
    if (options.pickup && message.kind == MidiKind::ControlChange &&
        !_pickup_allows(options, out_channel * 128 + out_number, value)) {
        return std::nullopt;
    }
    const MidiMessage out = rewritten(message, out_channel, out_number, value);
    _send_all(out, state);
    _remember_note(message, out);
    _remember_sent(options, out);
    return out;
}

bool MidiProcessor::_pickup_allows(const rules::RuleOptions& options, int place, int value) {
    const SentValue& last = sent_values_[place];
    if (last.value < 0 || (last.rule == options.id && last.rule_set == rule_set_)) {
        return true;  // nothing to catch up with, or this rule leads the place
    }
    if (value == last.value) {
        return true;
    }
    // Crossing the remembered value between this rule's previous incoming
    // value and this one also catches it.
    const int previous = rules_->pickup_previous[options.id];
    return previous >= 0 && (previous < last.value) != (value < last.value);
}

void MidiProcessor::_remember_sent(const rules::RuleOptions& options, const MidiMessage& sent) {
    if (sent.kind == MidiKind::ControlChange) {
        sent_values_[sent.channel * 128 + sent.number] = {static_cast<std::int16_t>(sent.value),
                                                          options.id, rule_set_};
    }
}

void MidiProcessor::_remember_note(const MidiMessage& incoming, const MidiMessage& sent) {
    if (incoming.kind != MidiKind::NoteOn || incoming.value == 0 || sent.kind != MidiKind::NoteOn ||
        sent.value == 0) {
        return;
    }
    note_places_[place_of(incoming.channel, incoming.number)].set(
        place_of(sent.channel, sent.number));
}

void MidiProcessor::_release_remembered_notes(const MidiMessage& release, MessageState& state) {
    // A copy on the stack: the places are forgotten before the Note Offs go
    // out, and nothing here allocates on the JACK process thread.
    auto& remembered = note_places_[place_of(release.channel, release.number)];
    const std::bitset<16 * 128> places = remembered;
    remembered.reset();
    for (std::size_t place = places._Find_first(); place < places.size();
         place = places._Find_next(place)) {
        if (state.released.test(place)) {
            continue;
        }
        _send_all(MidiMessage::note_off(static_cast<int>(place / 128),
                                        static_cast<int>(place % 128), release.value),
                  state);
    }
}

std::size_t MidiProcessor::release_held_notes() {
    return _locked([&] {
        // The notes held on the inputs first, each as a Note Off through the
        // pipeline as when an input goes: passed through where the mode
        // passes it, and ending what the rules made of the note.
        std::size_t released = 0;
        for (const Selected& selected : selected_inputs_) {
            if (selected.input && selected.held >= 0 && selected.held < kHeldRows) {
                released += held_notes_[static_cast<std::size_t>(selected.held)].count();
                _release_held(selected.held);
            }
        }
        std::bitset<16 * 128> places;
        for (auto& remembered : note_places_) {
            places |= remembered;
            remembered.reset();
        }
        for (std::size_t place = places._Find_first(); place < places.size();
             place = places._Find_next(place)) {
            const MidiMessage off =
                MidiMessage::note_off(static_cast<int>(place / 128), static_cast<int>(place % 128), 0);
            // Best effort: the program is ending, and a port that refuses one
            // Note Off still gets the others.
            for (const auto& port : out_ports_) {
                try {
                    port->send(off);
                } catch (const std::exception&) {
                }
            }
        }
        return released + places.count();
    });
}

int MidiProcessor::_fader_step_locked(int channel, int number, const MidiMessage& message,
                                      rules::Encoder encoder, int step) {
    const int incoming = message.kind == MidiKind::ControlChange ? message.value : 0;
    std::int16_t& stored = faders_[channel * 128 + number];
    const int current = stored < 0 ? 64 : stored;
    const int next = std::clamp(current + rules::encoder_delta(encoder, incoming) * step, 0, 127);
    stored = static_cast<std::int16_t>(next);
    return next;
}

}  // namespace ondrel
