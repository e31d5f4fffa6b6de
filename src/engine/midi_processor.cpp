// The engine's construction, its outbox, the settings the window hands it,
// and the state views that the tests and the window read.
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
      rules_(std::make_shared<rules::CompiledRules>(rules::compile_rules(Json::array()))),
      modifiers_(rules::kStateKeys, rules::kNeverSeen),
      faders_(16 * 128, -1),
      sent_values_(16 * 128),
      held_notes_(kHeldRows),
      held_row_names_(kHeldRows),
      note_places_(16 * 128),
      outbox_(kOutboxRecords) {
    // A capture adds one control at most; the buffer never has to grow while
    // the process thread holds the lock.
    learn_buffer_.reserve(rules::kStateKeys);
    sem_init(&delivery_wake_, 0, 0);
    sem_init(&watch_wake_, 0, 0);
}

// --- Outbox -------------------------------------------------------------------

void MidiProcessor::_queue_log(std::string line) {
    if (log_callback_) {
        _push(engine::OutRecord::line(std::move(line)));
    }
}

void MidiProcessor::_push(const engine::OutRecord& record) {
    // While earlier records wait in the list, later ones must queue behind them.
    if (overflow_.empty() && outbox_.push(record)) {
        produced_.fetch_add(1, std::memory_order_release);
        return;
    }
    if (in_cycle_) {
        dropped_records_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    overflow_.push_back(record);
    produced_.fetch_add(1, std::memory_order_release);
}

void MidiProcessor::_retire(std::shared_ptr<const void> thing) {
    if (!thing) {
        return;
    }
    std::lock_guard lock(retired_mutex_);
    retired_.emplace_back(produced_.load(std::memory_order_relaxed), std::move(thing));
    retired_pending_.store(true, std::memory_order_release);
}

void MidiProcessor::_drain() {
    // Most steps queue nothing. A record is counted as handed out only once
    // its callback returned, so a thread that finds everything counted knows
    // its own records have reached the log sink.
    if (handed_out_.load(std::memory_order_acquire) == produced_.load(std::memory_order_acquire) &&
        !retired_pending_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard delivery(delivery_mutex_);
    for (;;) {
        engine::OutRecord record;
        if (outbox_.pop(record)) {
            _hand_out(record);
            handed_out_.fetch_add(1, std::memory_order_release);
            continue;
        }
        std::vector<engine::OutRecord> more;
        {
            std::lock_guard lock(mutex_);
            more.swap(overflow_);
        }
        if (more.empty()) {
            break;
        }
        for (engine::OutRecord& late : more) {
            _hand_out(late);
            handed_out_.fetch_add(1, std::memory_order_release);
        }
    }
    std::vector<std::shared_ptr<const void>> freed;
    {
        std::lock_guard lock(retired_mutex_);
        const std::uint64_t handed = handed_out_.load(std::memory_order_acquire);
        std::erase_if(retired_, [&](auto& entry) {
            if (entry.first > handed) {
                return false;
            }
            freed.push_back(std::move(entry.second));
            return true;
        });
        retired_pending_.store(!retired_.empty(), std::memory_order_release);
    }
    // The rule sets and callbacks are freed here, outside every lock.
}

void MidiProcessor::_hand_out(engine::OutRecord& record) {
    if (record.kind == engine::OutRecord::Kind::Capture) {
        if (record.callback != nullptr && *record.callback) {
            (*record.callback)(std::vector<MidiEndpoint>{MidiEndpoint{
                record.capture_cc ? "cc" : "note", record.capture_chan, record.capture_num}});
        }
        return;
    }
    const std::string line = engine::record_text(record);
    delete record.text;
    record.text = nullptr;
    log_event(line);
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
    std::shared_ptr<const rules::CompiledRules> compiled =
        std::make_shared<const rules::CompiledRules>(rules::compile_rules(rules));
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
        rules_.swap(compiled);
        // Rule positions now name other rules: no pickup rule owns a place.
        ++rule_set_;
        _retire(std::move(compiled));
    });
}

void MidiProcessor::set_learn_mode(bool active, LearnCallback callback) {
    std::shared_ptr<const LearnCallback> installed;
    if (callback) {
        installed = std::make_shared<const LearnCallback>(std::move(callback));
    }
    std::lock_guard lock(mutex_);
    learning_ = active;
    learn_callback_.swap(installed);
    learn_buffer_.clear();
    // A capture already queued still reaches the callback it was made for.
    _retire(std::move(installed));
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
    return _fader_step_locked(channel & 0x0F, number & 0x7F, message, rules::Encoder::Hybrid, 1);
}

bool MidiProcessor::_match_msg(const MidiMessage& message, const MidiEndpoint& endpoint) {
    Json object = Json::object();
    object["type"] = endpoint.type;
    object["chan"] = endpoint.chan;
    object["num"] = endpoint.num;
    return _match_msg(message, object);
}

bool MidiProcessor::_match_msg(const MidiMessage& message, const Json& endpoint) {
    return rules::read_endpoint(&endpoint).matches(message);
}

// --- State views ----------------------------------------------------------------------

std::map<std::tuple<std::string, int, int>, bool> MidiProcessor::modifiers_state() const {
    std::lock_guard lock(mutex_);
    std::map<std::tuple<std::string, int, int>, bool> out;
    for (int key = 0; key < rules::kStateKeys; ++key) {
        if (modifiers_[key] == rules::kNeverSeen) {
            continue;
        }
        const int match_class = key / (16 * 128);
        out[{match_class == rules::kClassCc ? "cc" : "note", (key / 128) % 16, key % 128}] =
            modifiers_[key] == rules::kHeld;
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

std::vector<std::string> MidiProcessor::missing_inputs() const {
    std::lock_guard lock(missing_mutex_);
    return missing_inputs_;
}

std::vector<std::string> MidiProcessor::missing_outputs() const {
    std::lock_guard lock(missing_mutex_);
    return missing_outputs_;
}

CycleStats MidiProcessor::cycle_totals() const {
    std::lock_guard lock(totals_mutex_);
    return totals_;
}

}  // namespace ondrel
