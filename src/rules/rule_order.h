// SPDX-License-Identifier: GPL-3.0-or-later
// Moving rules up and down the list: the order decides which rule wins when
// two answer to the same input.
#pragma once

#include "settings/document.h"

#include <cstddef>
#include <vector>

namespace ondrel {

enum class MoveDirection { Up, Down };

// Moves each selected rule one place among the rules shown (`shown`, list
// positions, lowest first; a filtered table shows only some): a selected rule
// trades places with the shown rule before it (Up) or after it (Down) unless
// that one is selected too, so a block of selected rules moves as one and
// stops at the end of what is shown. Rules not shown keep their places.
// Positions outside the list or not shown are left out. Returns the new
// positions of the selected rules, lowest first; `rules` is unchanged when
// nothing could move (then the positions are those it had).
struct MoveResult {
    bool moved = false;
    std::vector<std::size_t> positions;
};
MoveResult move_rules(Json& rules, const std::vector<std::size_t>& shown,
                      const std::vector<std::size_t>& selected, MoveDirection direction);

}  // namespace ondrel
