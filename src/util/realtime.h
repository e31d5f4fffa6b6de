// SPDX-License-Identifier: GPL-3.0-or-later
// Marks for the code that runs on a real-time thread (the JACK process
// callback and what it calls). Under clang the mark is the nonblocking
// function effect: the compiler's effect analysis (-Wfunction-effects) looks
// at it, and a build with -fsanitize=realtime (the rtsan preset) stops the
// program at any allocation, lock or system call made while such a function
// runs. Other compilers see nothing.
#pragma once

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define ONDREL_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef ONDREL_NONBLOCKING
#define ONDREL_NONBLOCKING
#endif

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define ONDREL_RTSAN 1
#include <sanitizer/rtsan_interface.h>
#endif
#endif

namespace ondrel {

// Lets the real-time sanitizer pass over the calls of one scope that it
// counts as unsafe but that are bounded here; each use says why. Nothing
// outside that build.
class RealtimeExempt {
  public:
    RealtimeExempt() noexcept ONDREL_NONBLOCKING {
#ifdef ONDREL_RTSAN
        __rtsan_disable();
#endif
    }
    ~RealtimeExempt() ONDREL_NONBLOCKING {
#ifdef ONDREL_RTSAN
        __rtsan_enable();
#endif
    }
    RealtimeExempt(const RealtimeExempt&) = delete;
    RealtimeExempt& operator=(const RealtimeExempt&) = delete;
};

}  // namespace ondrel
