// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/alloc_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace ondrel::test {

namespace {

// Both atomics are initialized at compile time, so allocations made by static constructors before
// main already find a null probe and a zero count.
std::atomic<AllocProbe> g_probe{nullptr};
std::atomic<std::uint64_t> g_counted{0};

// The probe is loaded once, so a change by another thread cannot turn it null between the test and
// the call. The probe must not use operator new itself: that would lead straight back here.
void note_allocation() noexcept {
    const AllocProbe probe = g_probe.load(std::memory_order_relaxed);
    if (probe != nullptr && probe()) {
        g_counted.fetch_add(1, std::memory_order_relaxed);
    }
}

// Shared by every form of new; alignment 0 stands for the forms without one. The request is noted
// first, so one that then fails is counted too.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
    note_allocation();
    // malloc(0) may return null, which would be taken for a failure, but new must give a real
    // pointer even for size 0.
    if (size == 0) {
        size = 1;
    }
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    // aligned_alloc is given a multiple of the alignment: size 100 at alignment 64 becomes (100 +
    // 63) / 64 * 64 = 128.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* p = allocate(size, alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void set_alloc_probe(AllocProbe probe) {
    g_probe.store(probe);
}

std::uint64_t counted_allocations() {
    return g_counted.load();
}

// Clears the count only; the probe stays installed.
void reset_counted_allocations() {
    g_counted.store(0);
}

}  // namespace ondrel::test

using ondrel::test::allocate;
using ondrel::test::allocate_or_throw;

void* operator new(std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, 0);
}
// The nothrow forms pass a null result on to the caller instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al) {
    return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
    return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(al));
}

// Every form of delete ends in free, which takes memory from malloc and aligned_alloc alike, so
// size and alignment can be ignored. A form that is added to new needs its match here.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
