// SPDX-License-Identifier: GPL-3.0-or-later
// 14-bit values built from 7-bit Control Changes as they arrive: a cc14 pair
// (MSB on CC n, LSB on CC n + 32) and the non-registered parameters (CC 99
// and 98 choose one, CC 6 and 38 carry its MSB and LSB). An MSB gives a value
// at once, with its low part 0; the LSB that follows completes it. Fixed-size
// state, nothing allocated: it runs on the JACK process thread.
#pragma once

#include <array>
#include <cstdint>

namespace ondrel::engine {

class WideValues {
  public:
    // A Control Change number 0-63 on a cc14 pair: the pair's value after it.
    int cc14(int channel, int number, int value);

    // Any Control Change of a channel with NRPN inputs. Returns the value of
    // the chosen parameter after a data entry (CC 6 or 38), else -1; a
    // parameter choice (99, 98) only changes what follows, and a registered
    // one (101, 100) leaves no non-registered parameter chosen.
    int nrpn(int channel, int number, int value);
    // The parameter chosen on the channel, or -1 when none is complete.
    int nrpn_parameter(int channel) const;

    // Everything forgotten, as when a new rule set starts.
    void clear();

  private:
    struct Parameter {
        std::uint16_t number = 0;
        std::uint16_t value = 0;
        bool msb = false;  // CC 99 seen since the last registered choice
        bool lsb = false;  // CC 98 seen since then
    };
    std::array<std::uint16_t, 16 * 32> pairs_{};
    std::array<Parameter, 16> parameters_{};
};

}  // namespace ondrel::engine
