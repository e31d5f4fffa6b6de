// SPDX-License-Identifier: GPL-3.0-or-later
// Which listed port a selected name is reconnected to when it comes back.
#include "midi/port_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ondrel {
namespace {

// Runs match_port_name over a table and compares each result with the name that row expects. A row
// gives the name wanted, the names listed now and the names already in use, and no state passes
// from one row to the next. The rows cover exact names, names that differ only in an instance
// suffix or in ALSA numbers, and inputs that must give no match.
struct Case {
    const char* what;
    // May itself carry an instance suffix: "ctrl-01:out" must match a listed "ctrl:out" as well as
    // "ctrl-02:out".
    std::string wanted;
    std::vector<std::string> listed;
    // Names left out of the choice, even on an exact match. With "ctrl-01:out" in here,
    // "ctrl-02:out" is the only candidate left and is chosen.
    std::vector<std::string> taken;
    // Empty when no candidate is left or when different names fit equally well; one name listed
    // twice still counts as a single candidate.
    std::optional<std::string> expected;
};

TEST(PortNamesTest, MatchesTheReturningPort) {
    // Values follow the field order. Swapping the listed and taken lists still compiles, as both
    // have the same type.
    const std::vector<Case> cases = {
        {"exact name", "ctrl:out", {"synth:in", "ctrl:out"}, {}, "ctrl:out"},
        {"exact wins over a suffix", "ctrl:out", {"ctrl-01:out", "ctrl:out"}, {}, "ctrl:out"},
        {"nothing listed", "ctrl:out", {}, {}, std::nullopt},
        {"unrelated names", "ctrl:out", {"synth:in", "control:out", "ctrlx:out"}, {}, std::nullopt},
        {"JACK duplicate -01", "ctrl:out", {"synth:in", "ctrl-01:out"}, {}, "ctrl-01:out"},
        {"PipeWire duplicate -1", "ctrl:out", {"ctrl-1:out"}, {}, "ctrl-1:out"},
        {"trailing number after a space", "Pad Mini:out", {"Pad Mini 2:out"}, {}, "Pad Mini 2:out"},
        {"underscore number", "ctrl:out", {"ctrl_2:out"}, {}, "ctrl_2:out"},
        {"a suffix that was there goes", "ctrl-01:out", {"ctrl:out"}, {}, "ctrl:out"},
        {"one suffix for another", "ctrl-01:out", {"ctrl-02:out"}, {}, "ctrl-02:out"},
        {"other port of the same client", "ctrl:out", {"ctrl-01:out 2"}, {}, std::nullopt},
        {"digits glued to the name are the name", "ctrl:out", {"ctrl2:out"}, {}, std::nullopt},
        {"four digits are no instance", "ctrl:out", {"ctrl-2024:out"}, {}, std::nullopt},
        {"two candidates: none taken", "ctrl:out", {"ctrl-01:out", "ctrl-02:out"}, {},
         std::nullopt},
        {"a candidate in use does not count", "ctrl:out", {"ctrl-01:out", "ctrl-02:out"},
         {"ctrl-01:out"}, "ctrl-02:out"},
        {"exact name in use is not taken twice", "ctrl:out", {"ctrl:out"}, {"ctrl:out"},
         std::nullopt},
        {"ALSA numbers change", "nanoKEY2:nanoKEY2 MIDI 1 20:0",
         {"Midi Through:Midi Through Port-0 14:0", "nanoKEY2:nanoKEY2 MIDI 1 24:0"}, {},
         "nanoKEY2:nanoKEY2 MIDI 1 24:0"},
        {"ALSA port number changes too", "Synth:Synth Port 128:0", {"Synth:Synth Port 129:1"}, {},
         "Synth:Synth Port 129:1"},
        {"ALSA other port name", "nanoKEY2:nanoKEY2 MIDI 1 20:0", {"nanoKEY2:nanoKEY2 MIDI 2 24:1"},
         {}, std::nullopt},
        {"ALSA two devices alike", "nanoKEY2:nanoKEY2 MIDI 1 20:0",
         {"nanoKEY2:nanoKEY2 MIDI 1 24:0", "nanoKEY2:nanoKEY2 MIDI 1 28:0"}, {}, std::nullopt},
        {"ALSA duplicate client and new numbers", "Pad:Pad MIDI 1 20:0", {"Pad-1:Pad MIDI 1 32:0"},
         {}, "Pad-1:Pad MIDI 1 32:0"},
        {"name without a client part", "Port A", {"Port A-01"}, {}, "Port A-01"},
        {"same candidate listed twice", "ctrl:out", {"ctrl-01:out", "ctrl-01:out"}, {},
         "ctrl-01:out"},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so one failing row does not hide those after it; the label
        // tells which row failed.
        EXPECT_EQ(match_port_name(c.wanted, c.listed, c.taken), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace ondrel
