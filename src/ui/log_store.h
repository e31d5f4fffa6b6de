// SPDX-License-Identifier: GPL-3.0-or-later
// The activity log's lines: a few large blocks of text plus a 12-byte index
// entry per line, within a memory budget. When a new block would pass the
// budget, the oldest block goes with every line in it, and the store counts
// how many lines it has dropped. No Qt here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

namespace ondrel {

class LineStore {
  public:
    // The newest lines of a long show: at least half a million typical lines.
    static constexpr std::size_t DEFAULT_BUDGET = 64u * 1024u * 1024u;
    static constexpr std::size_t DEFAULT_BLOCK = 256u * 1024u;

    explicit LineStore(std::size_t budget_bytes = DEFAULT_BUDGET,
                       std::size_t block_bytes = DEFAULT_BLOCK);

    void append(std::string_view line);
    // The lines kept, oldest first.
    std::size_t size() const { return index_.size(); }
    std::string_view at(std::size_t i) const;
    // Lines dropped from the front since the store was made or cleared.
    std::size_t dropped() const { return dropped_; }
    // Longest line kept or dropped since the last clear, in bytes, for the
    // horizontal extent.
    std::size_t max_length() const { return max_length_; }
    // Memory held: block capacity plus the index.
    std::size_t bytes() const;
    std::size_t budget() const { return budget_; }
    void clear();

  private:
    struct Ref {
        std::uint32_t block;  // counts every block ever made; minus first_block_ indexes
        std::uint32_t offset;
        std::uint32_t length;
    };
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    // Drops the oldest block and its lines; returns its storage for reuse.
    Block drop_oldest();

    std::size_t budget_;
    std::size_t block_bytes_;
    std::deque<Block> blocks_;
    std::uint32_t first_block_ = 0;
    std::size_t block_bytes_held_ = 0;
    std::size_t lines_in_back_ = 0;
    std::deque<Ref> index_;
    std::size_t dropped_ = 0;
    std::size_t max_length_ = 0;
};

}  // namespace ondrel
