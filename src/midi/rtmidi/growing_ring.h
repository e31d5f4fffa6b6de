// SPDX-License-Identifier: GPL-3.0-or-later
// An unbounded FIFO for the RtMidi input queues.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ondrel {

// An unbounded FIFO on one growing array. Unlike std::deque, which frees and
// allocates a block every few messages as they pass through, it stops
// allocating once it has grown to the largest burst seen, so the JACK process
// thread that fills it rarely calls malloc.
template <typename T>
class GrowingRing {
  public:
    explicit GrowingRing(std::size_t capacity) : slots_(capacity) {}

    bool empty() const { return size_ == 0; }

    void push_back(T&& value) {
        if (size_ == slots_.size()) {
            std::vector<T> bigger(slots_.size() * 2);
            for (std::size_t i = 0; i < size_; ++i) {
                bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
            }
            slots_ = std::move(bigger);
            head_ = 0;
        }
        slots_[(head_ + size_) % slots_.size()] = std::move(value);
        ++size_;
    }

    T pop_front() {
        T value = std::move(slots_[head_]);
        head_ = (head_ + 1) % slots_.size();
        --size_;
        return value;
    }

    void clear() {
        while (!empty()) {
            pop_front();
        }
    }

  private:
    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace ondrel
