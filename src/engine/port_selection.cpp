// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/port_selection.h"

#include "midi/port_names.h"

#include <algorithm>

namespace ondrel::engine {

namespace {

bool listed_now(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Works in two passes: the first settles which open ports stay and claims their listed names in
// `taken`, the second matches the remaining entries with those claims in place.
template <class Port>
WatchPlan<Port> plan_watch(const std::vector<SelectedPort<Port>>& selected,
                           const std::vector<std::string>& listed) {
    WatchPlan<Port> plan;
    std::vector<std::string> taken;
    std::vector<bool> gone(selected.size(), false);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const SelectedPort<Port>& s = selected[i];
        if (s.state != SelectedState::Open) {
            continue;
        }
        // A lost port counts as gone even while its name is still listed. Its name is then left
        // unclaimed, so the second pass can plan its reopening in the same plan.
        if (s.port->lost() || !listed_now(listed, s.open_as)) {
            gone[i] = true;
            plan.gone.push_back({i, s.port.get()});
        } else {
            taken.push_back(s.open_as);
        }
    }
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const SelectedPort<Port>& s = selected[i];
        if (s.state == SelectedState::Open && !gone[i]) {
            continue;
        }
        const std::optional<std::string> match = match_port_name(s.name, listed, taken);
        // A refused entry claims no name and is never reopened here; without a match it goes to
        // `unrefused`.
        if (s.state == SelectedState::Refused) {
            if (!match) {
                plan.unrefused.push_back(i);
            }
            continue;
        }
        if (match) {
            // Claimed at once, so that a later entry is matched with this name already taken.
            taken.push_back(*match);
            plan.reopen.push_back({i, *match});
        }
    }
    return plan;
}

// The template's body is in this source file, so other files link against these two
// instantiations.
template WatchPlan<MidiInputPort> plan_watch(const std::vector<SelectedPort<MidiInputPort>>&,
                                             const std::vector<std::string>&);
template WatchPlan<MidiOutputPort> plan_watch(const std::vector<SelectedPort<MidiOutputPort>>&,
                                              const std::vector<std::string>&);

int HeldNotes::take(const MidiInputPort& port, const std::string& name) {
    int row = port.cycle_index();
    if (row < 0) {
        // Read by a thread: the first free row.
        row = 0;
        while (row < kRows && taken_.test(static_cast<std::size_t>(row))) {
            ++row;
        }
        if (row == kRows) {
            return -1;  // more inputs than rows: their notes are not tracked
        }
        // Only rows picked here are marked; a row given by cycle_index() never enters `taken_`.
        taken_.set(static_cast<std::size_t>(row));
    } else if (row >= kRows) {
        return -1;
    }
    notes_[static_cast<std::size_t>(row)].reset();
    names_[static_cast<std::size_t>(row)] = name;
    return row;
}

void HeldNotes::free(int row, bool drives_cycles) {
    // Entries that never got a row carry -1 and end here.
    if (row < 0 || row >= kRows) {
        return;
    }
    notes_[static_cast<std::size_t>(row)].reset();
    if (!drives_cycles) {
        taken_.reset(static_cast<std::size_t>(row));
    }
}

HeldNotes::Notes HeldNotes::take_notes(int row) {
    if (row < 0 || row >= kRows) {
        return {};
    }
    // Copied before the reset, so a second call returns an empty set; the row itself stays taken.
    const Notes held = notes_[static_cast<std::size_t>(row)];
    notes_[static_cast<std::size_t>(row)].reset();
    return held;
}

}  // namespace ondrel::engine
