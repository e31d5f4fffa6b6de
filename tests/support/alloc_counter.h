// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the allocations made through operator new while a probe says so,
// e.g. on a real-time thread that must not allocate. Linking the
// ondrel_alloc_counter library into a test program replaces the global
// operator new (every form) for the whole program.
#pragma once

#include <cstdint>

namespace ondrel::test {

// The probe is asked on every allocation; nullptr counts nothing.
using AllocProbe = bool (*)() noexcept;
void set_alloc_probe(AllocProbe probe);
// Allocations made while the probe returned true, since the last reset.
std::uint64_t counted_allocations();
void reset_counted_allocations();

}  // namespace ondrel::test
