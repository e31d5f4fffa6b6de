// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/rule_order.h"

#include <algorithm>
#include <utility>

namespace ondrel {

MoveResult move_rules(Json& rules, const std::vector<std::size_t>& shown,
                      const std::vector<std::size_t>& selected, MoveDirection direction) {
    MoveResult result;
    if (!rules.is_array()) {
        return result;
    }
    // The shown places within the list, and which of them are selected.
    std::vector<std::size_t> places;
    for (const std::size_t position : shown) {
        if (position < rules.size() && (places.empty() || position > places.back())) {
            places.push_back(position);
        }
    }
    std::vector<char> picked(places.size(), 0);
    for (std::size_t k = 0; k < places.size(); ++k) {
        picked[k] = std::find(selected.begin(), selected.end(), places[k]) != selected.end() ? 1 : 0;
    }
    // order[k]: the list position whose rule goes to places[k].
    std::vector<std::size_t> order = places;
    const std::size_t count = places.size();
    for (std::size_t step = 1; step < count; ++step) {
        // Up walks from the top, Down from the bottom, so a block moves whole.
        const std::size_t k = direction == MoveDirection::Up ? step : count - 1 - step;
        const std::size_t other = direction == MoveDirection::Up ? k - 1 : k + 1;
        if (picked[k] && !picked[other]) {
            std::swap(order[k], order[other]);
            std::swap(picked[k], picked[other]);
            result.moved = true;
        }
    }
    if (result.moved) {
        Json before = rules;
        for (std::size_t k = 0; k < count; ++k) {
            rules[places[k]] = before[order[k]];
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (picked[k]) {
            result.positions.push_back(places[k]);
        }
    }
    return result;
}

}  // namespace ondrel
