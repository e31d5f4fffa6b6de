// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's construction, its hand-out of what the outbox holds, the
// settings the window hands it, and its state views.
#include "engine/midi_processor.h"

#include "engine/cycle.h"
#include "rules/rule_index.h"

#include <algorithm>

namespace ondrel {

namespace {

// Room for the lines of a long burst while the log sink catches up; the
// JACK process thread drops (and counts) what does not fit.
constexpr std::size_t kOutboxRecords = 1 << 14;

}  // namespace

MidiProcessor::MidiProcessor(LogCallback log_callback, std::shared_ptr<MidiBackend> backend)
    : log_callback_(std::move(log_callback)),
      backend_(backend ? std::move(backend) : make_default_backend()),
      translator_(static_cast<bool>(log_callback_)),
      outbox_(kOutboxRecords),
      start_await_([this] {
          return std::make_pair(backend_->input_names(), backend_->output_names());
      }) {
    sem_init(&delivery_wake_, 0, 0);
    sem_init(&watch_wake_, 0, 0);
}

// --- Handing out --------------------------------------------------------------

void MidiProcessor::_queue_log(std::string line) {
    if (log_callback_) {
        outbox_.push(engine::OutRecord::line(std::move(line)), in_cycle_);
    }
}

void MidiProcessor::record(const engine::OutRecord& record) {
    outbox_.push(record, in_cycle_);
}

void MidiProcessor::_drain() {
    outbox_.drain([this](engine::OutRecord& record) { _hand_out(record); });
}

void MidiProcessor::_hand_out(engine::OutRecord& record) {
    switch (record.kind) {
        case engine::OutRecord::Kind::Capture:
            if (record.callback != nullptr && *record.callback) {
                (*record.callback)(std::vector<MidiEndpoint>{
                    MidiEndpoint{engine::capture_word(record.capture_type), record.capture_chan,
                                 record.capture_num}});
            }
            return;
        case engine::OutRecord::Kind::PortsChanged:
            if (record.notify != nullptr && *record.notify) {
                (*record.notify)();
            }
            return;
        default:
            break;
    }
    const std::string line = engine::record_text(record);
    delete record.text;
    record.text = nullptr;
    if (log_callback_) {
        log_callback_(LogLine{line, engine::per_message(record.kind) ? LogLine::Kind::Message
                                                                     : LogLine::Kind::Event});
    }
}

void MidiProcessor::log_event(const std::string& line) {
    if (log_callback_) {
        log_callback_(LogLine{line, LogLine::Kind::Event});
    }
}

// --- Settings from the window ----------------------------------------------------

void MidiProcessor::set_rules(const Json& rules) {
    // Compiling a long list takes a while; only the swap holds the lock, so
    // translation never waits for it.
    auto compiled = std::make_shared<const rules::CompiledRules>(rules::compile_rules(rules));
    std::vector<std::string> warned = compiled->invalid_rules;
    std::sort(warned.begin(), warned.end());
    _locked([&] {
        // Each rule warned about before answers for one equal rule now, so a
        // copy of it is new and warned about, and the rules before it are not.
        std::vector<std::string> known = std::move(warned_rules_);
        for (std::size_t i = 0; i < compiled->warnings.size(); ++i) {
            const auto it = std::lower_bound(known.begin(), known.end(), compiled->invalid_rules[i]);
            if (it != known.end() && *it == compiled->invalid_rules[i]) {
                known.erase(it);
            } else {
                _queue_log(compiled->warnings[i]);
            }
        }
        warned_rules_ = std::move(warned);
        // Records made with the old rules point into them until handed out.
        _retire(translator_.set_rules(std::move(compiled)));
    });
}

void MidiProcessor::set_learn_mode(bool active, LearnCallback callback, bool presses_only) {
    std::shared_ptr<const LearnCallback> installed;
    if (callback) {
        installed = std::make_shared<const LearnCallback>(std::move(callback));
    }
    {
        std::lock_guard lock(mutex_);
        // A capture already queued still reaches the callback it was made for.
        _retire(translator_.set_learn(active, std::move(installed), presses_only));
    }
    learn_armed_ = active;
    sem_post(&delivery_wake_);
}

void MidiProcessor::set_flags(bool passthrough, bool full_passthrough) {
    std::lock_guard lock(mutex_);
    translator_.set_flags(passthrough, full_passthrough);
}

bool MidiProcessor::passthrough() const {
    std::lock_guard lock(mutex_);
    return translator_.passthrough();
}

bool MidiProcessor::full_passthrough() const {
    std::lock_guard lock(mutex_);
    return translator_.full_passthrough();
}

void MidiProcessor::set_ports_callback(PortsCallback callback) {
    std::shared_ptr<const PortsCallback> installed;
    if (callback) {
        installed = std::make_shared<const PortsCallback>(std::move(callback));
    }
    std::lock_guard lock(mutex_);
    ports_callback_.swap(installed);
    _retire(std::move(installed));
}

// --- State views ----------------------------------------------------------------------

bool MidiProcessor::learning() const {
    std::lock_guard lock(mutex_);
    return translator_.learning();
}

std::vector<MidiEndpoint> MidiProcessor::learn_buffer() const {
    std::lock_guard lock(mutex_);
    return translator_.learn_buffer();
}

std::size_t MidiProcessor::open_input_count() const {
    std::lock_guard lock(mutex_);
    return inputs_.open().size();
}

std::size_t MidiProcessor::open_output_count() const {
    std::lock_guard lock(mutex_);
    return outputs_.open().size();
}

std::vector<std::string> MidiProcessor::missing_inputs() const {
    return inputs_.missing();
}

std::vector<std::string> MidiProcessor::missing_outputs() const {
    return outputs_.missing();
}

CycleStats MidiProcessor::cycle_totals() const {
    std::lock_guard lock(totals_mutex_);
    return totals_;
}

}  // namespace ondrel
