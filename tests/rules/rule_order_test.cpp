// SPDX-License-Identifier: GPL-3.0-or-later
// Moving rules up and down the list, with and without a filter hiding some.
#include "rules/rule_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel {
namespace {

// Rules stand in as single letters: the order is all that moves.
Json letters(const std::string& text) {
    Json list = Json::array();
    for (char letter : text) {
        list.push_back(std::string(1, letter));
    }
    return list;
}

std::string order_of(const Json& list) {
    std::string text;
    for (const Json& entry : list) {
        // get throws when an entry is no string, so a list that move_rules left holding anything
        // else fails the test.
        text += entry.get<std::string>();
    }
    return text;
}

TEST(MoveRules, SelectedRulesMoveOnePlaceAmongTheShownOnes) {
    struct Case {
        const char* name;
        const char* before;
        std::vector<std::size_t> shown;  // empty: all
        // Places in the whole list, like those in shown, and not places among the shown rules:
        // with shown {0, 2, 4} in abcde, selected {2} means c, where shown[2] would lead to e.
        std::vector<std::size_t> selected;
        MoveDirection direction;
        const char* after;
        // Where the selected rules stand afterwards, again as places in the whole list. A selected
        // rule that had no room to move is still listed; one that is hidden or past the end is
        // not.
        std::vector<std::size_t> positions;
    };
    const Case cases[] = {
        {"one up", "abcd", {}, {2}, MoveDirection::Up, "acbd", {1}},
        {"one down", "abcd", {}, {1}, MoveDirection::Down, "acbd", {2}},
        {"top stays", "abcd", {}, {0}, MoveDirection::Up, "abcd", {0}},
        {"bottom stays", "abcd", {}, {3}, MoveDirection::Down, "abcd", {3}},
        {"a block moves whole", "abcde", {}, {2, 3}, MoveDirection::Up, "acdbe", {1, 2}},
        {"a block moves whole down", "abcde", {}, {1, 2}, MoveDirection::Down, "adbce", {2, 3}},
        {"a block at the top stays, the other moves", "abcde", {}, {0, 1, 3},
         MoveDirection::Up, "abdce", {0, 1, 2}},
        {"two apart", "abcde", {}, {1, 4}, MoveDirection::Down, "acbde", {2, 4}},
        // Filtered: b and d are hidden; c trades places with a, the shown one
        // before it, and the hidden ones keep theirs.
        {"over a hidden rule", "abcde", {0, 2, 4}, {2}, MoveDirection::Up, "cbade", {0}},
        {"over a hidden rule down", "abcde", {0, 2, 4}, {2}, MoveDirection::Down, "abedc", {4}},
        {"a hidden selection is left out", "abcd", {0, 1, 3}, {2}, MoveDirection::Up, "abcd", {}},
        {"positions past the end are left out", "ab", {}, {1, 7}, MoveDirection::Up, "ba", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json list = letters(c.before);
        std::vector<std::size_t> shown = c.shown;
        // An empty list means no filter in these cases, so it is filled with every place before
        // the call: abcd gives {0, 1, 2, 3}. A case with all rules hidden cannot be written this
        // way.
        if (shown.empty()) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                shown.push_back(i);
            }
        }
        const MoveResult result = move_rules(list, shown, c.selected, c.direction);
        EXPECT_EQ(order_of(list), c.after);
        // Derived from the two texts: moved has to be true exactly when the order changed. "top
        // stays" therefore expects false, although its positions still hold {0}.
        EXPECT_EQ(result.moved, std::string(c.before) != c.after);
        EXPECT_EQ(result.positions, c.positions);
    }
}

TEST(MoveRules, AListThatIsNoArrayIsLeftAlone) {
    Json not_a_list = Json::object();
    // Both places would exist in a two-entry array, so it is the type of the list that has to stop
    // the move.
    const MoveResult result = move_rules(not_a_list, {0, 1}, {1}, MoveDirection::Up);
    EXPECT_FALSE(result.moved);
    EXPECT_TRUE(result.positions.empty());
    EXPECT_EQ(not_a_list, Json::object());
}

}  // namespace
}  // namespace ondrel
