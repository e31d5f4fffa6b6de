// SPDX-License-Identifier: GPL-3.0-or-later
// The ports the user selected in one direction, kept by name for the whole
// run: which are open (and under which listed name), which are awaited, and
// the open ones in selection order for the pipeline. Also the table of the
// notes each open input holds, so that they can be released when it goes.
//
// Everything here is used under the engine lock, except missing(), which
// any thread may call.
#pragma once

#include "midi/midi_ports.h"

#include <bitset>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ondrel::engine {

enum class SelectedState {
    Open,     // open under `open_as`
    Absent,   // not listed: opened as soon as it (or its namesake) is
    Refused,  // listed but would not open: tried again once it has gone and come back
};

template <class Port>
struct SelectedPort {
    std::string name;     // as selected
    std::string open_as;  // the listed name it is open under
    SelectedState state = SelectedState::Absent;
    std::shared_ptr<Port> port;  // while open
    int held = -1;               // inputs: the row of the held-notes table
    bool warned = false;         // a failed reopen was logged (once until it opens or goes)
};

template <class Port>
class PortSelection {
  public:
    using Entry = SelectedPort<Port>;
    static constexpr bool kInputs = std::is_same_v<Port, MidiInputPort>;

    // "input" or "output", as the log lines name the direction.
    static const char* direction() { return kInputs ? "input" : "output"; }

    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // The open ports in selection order.
    const std::vector<std::shared_ptr<Port>>& open() const { return open_; }

    bool any_open() const {
        for (const Entry& entry : entries_) {
            if (entry.port) {
                return true;
            }
        }
        return false;
    }

    // The place in the selection of the entry open as this very port, or
    // the selection's size.
    std::size_t index_of(const Port* port) const {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].port.get() == port) {
                return i;
            }
        }
        return entries_.size();
    }

    // After entries changed: the open list, and the copy of what is missing.
    void refresh() {
        open_.clear();
        std::vector<std::string> missing;
        for (const Entry& entry : entries_) {
            if (entry.port) {
                open_.push_back(entry.port);
            } else {
                missing.push_back(entry.name);
            }
        }
        std::lock_guard lock(missing_mutex_);
        if (missing != missing_) {
            missing_.swap(missing);
            unannounced_ = true;
        }
    }

    // Refused entries at these places are no longer listed: awaited now.
    void await_refused(const std::vector<std::size_t>& places) {
        for (const std::size_t place : places) {
            if (entries_[place].state == SelectedState::Refused) {
                entries_[place].state = SelectedState::Absent;
            }
        }
    }

    // Forgets every entry; the ports are the caller's to close.
    void clear() {
        entries_.clear();
        refresh();
    }

    // True once after the missing names changed.
    bool take_change() { return std::exchange(unannounced_, false); }

    // The selected ports that are not open right now, in the order selected.
    std::vector<std::string> missing() const {
        std::lock_guard lock(missing_mutex_);
        return missing_;
    }

  private:
    std::vector<Entry> entries_;
    std::vector<std::shared_ptr<Port>> open_;
    mutable std::mutex missing_mutex_;  // missing_ only
    std::vector<std::string> missing_;
    bool unannounced_ = false;
};

// What one look at the listed ports found to do in one direction.
template <class Port>
struct WatchPlan {
    struct Gone {
        std::size_t index;
        const Port* port;  // the port that was open when looked at
    };
    struct Reopen {
        std::size_t index;
        std::string listed;  // the listed name to open
    };
    std::vector<Gone> gone;
    std::vector<Reopen> reopen;
    std::vector<std::size_t> unrefused;  // refused ports no longer listed: awaited now
};

// Compares a copy of the selection with the names listed now: open ports
// that went (or that their back-end lost), and selected ports that a listed
// name now answers to.
template <class Port>
WatchPlan<Port> plan_watch(const std::vector<SelectedPort<Port>>& selected,
                           const std::vector<std::string>& listed);

// Notes held on each open input now, by row and channel * 128 + note. A
// back-end that drives cycles numbers its inputs below kRows; inputs read by
// threads take the first free row.
class HeldNotes {
  public:
    static constexpr int kRows = 64;
    using Notes = std::bitset<16 * 128>;

    HeldNotes() : notes_(kRows), names_(kRows) {}

    // The row for an input opened under the selected `name` (also the name
    // its rules are limited to), emptied; -1 when there is none. Off the
    // process thread: the name may allocate.
    int take(const MidiInputPort& port, const std::string& name);
    // Empties the row and, for inputs read by threads, frees it.
    void free(int row, bool drives_cycles);
    // The selected name of the input reading into `row`; null for none.
    const std::string* name(int row) const {
        return row >= 0 && row < kRows ? &names_[static_cast<std::size_t>(row)] : nullptr;
    }
    void track(int row, const MidiMessage& message) {
        if (row < 0 || row >= kRows || !message.is_note()) {
            return;
        }
        const std::size_t place = (message.channel & 0x0Fu) * 128u + (message.number & 0x7Fu);
        notes_[static_cast<std::size_t>(row)].set(
            place, message.kind == MidiKind::NoteOn && message.value > 0);
    }
    // Whether the message releases a note that is held on the row.
    bool releases_held(int row, const MidiMessage& message) const {
        if (row < 0 || row >= kRows || !message.is_note() ||
            (message.kind == MidiKind::NoteOn && message.value > 0)) {
            return false;
        }
        const std::size_t place = (message.channel & 0x0Fu) * 128u + (message.number & 0x7Fu);
        return notes_[static_cast<std::size_t>(row)].test(place);
    }
    // The row's notes, forgotten.
    Notes take_notes(int row);

  private:
    std::vector<Notes> notes_;
    std::vector<std::string> names_;
    std::bitset<kRows> taken_;  // rows given to inputs read by threads
};

}  // namespace ondrel::engine
