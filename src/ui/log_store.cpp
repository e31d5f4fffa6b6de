// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/log_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ondrel {

LineStore::LineStore(std::size_t budget_bytes, std::size_t block_bytes)
    : budget_(budget_bytes), block_bytes_(std::max<std::size_t>(block_bytes, 1)) {}

void LineStore::append(std::string_view line) {
    max_length_ = std::max(max_length_, line.size());
    // A block also ends after a bounded number of lines, so that short lines
    // cannot grow the index past the budget within one block.
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < line.size() ||
        lines_in_back_ >= block_bytes_ / 8 + 1) {
        const std::size_t wanted = std::max(block_bytes_, line.size());
        Block block;
        // Old blocks go first while the new one would pass the budget; the
        // newest block always stays, so a line is never lost as it comes in.
        while (!blocks_.empty() && bytes() + wanted + sizeof(Ref) > budget_) {
            Block freed = drop_oldest();
            if (freed.capacity >= wanted && !block.data) {
                block = std::move(freed);  // reused: no allocation, no fragmentation
            }
        }
        if (!block.data) {
            block.capacity = wanted;
            block.data = std::make_unique<char[]>(wanted);
        }
        block.used = 0;
        block_bytes_held_ += block.capacity;
        blocks_.push_back(std::move(block));
        lines_in_back_ = 0;
    }
    Block& block = blocks_.back();
    std::memcpy(block.data.get() + block.used, line.data(), line.size());
    index_.push_back(Ref{static_cast<std::uint32_t>(first_block_ + blocks_.size() - 1),
                         static_cast<std::uint32_t>(block.used),
                         static_cast<std::uint32_t>(line.size())});
    block.used += line.size();
    ++lines_in_back_;
}

LineStore::Block LineStore::drop_oldest() {
    Block oldest = std::move(blocks_.front());
    blocks_.pop_front();
    block_bytes_held_ -= oldest.capacity;
    const std::uint32_t gone = first_block_++;
    while (!index_.empty() && index_.front().block == gone) {
        index_.pop_front();
        ++dropped_;
    }
    return oldest;
}

std::string_view LineStore::at(std::size_t i) const {
    const Ref& ref = index_.at(i);
    return {blocks_[ref.block - first_block_].data.get() + ref.offset, ref.length};
}

std::size_t LineStore::bytes() const {
    return block_bytes_held_ + index_.size() * sizeof(Ref);
}

void LineStore::clear() {
    blocks_.clear();
    index_.clear();
    index_.shrink_to_fit();
    first_block_ = 0;
    block_bytes_held_ = 0;
    lines_in_back_ = 0;
    dropped_ = 0;
    max_length_ = 0;
}

}  // namespace ondrel
