// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK back-end's own ports as the engine sees them, and the lock
// around libjack calls made outside the process cycle. Internal to the JACK
// back-end.
#pragma once

#include "midi/jack/jack_cycle.h"

#include <memory>
#include <mutex>
#include <string>

namespace ondrel::jack_detail {

inline constexpr const char* kServerStopped = "JACK server stopped";
inline constexpr const char* kNoAnswer = "the JACK server does not answer";

// Holds Core::api_mutex for a libjack call; throws when the client is gone.
// The mutex is held only for calls that answer at once or for a bounded
// wait on a server call, so a bounded wait for it is enough.
class ApiLock {
  public:
    explicit ApiLock(Core& core) : lock_(core.api_mutex, std::defer_lock) {
        if (core.dead.load()) {
            throw MidiError(kServerStopped);
        }
        if (!lock_.try_lock_for(2 * kBoundedWait)) {
            throw MidiError(kNoAnswer);
        }
        if (core.dead.load()) {
            throw MidiError(kServerStopped);
        }
        if (core.closed.load()) {
            throw MidiError("the JACK client is closed");
        }
    }

  private:
    std::unique_lock<BoundedMutex> lock_;
};

// An own input port, connected to the other client's port `name` whose
// uuid was `other`, published in `slot`.
std::unique_ptr<MidiInputPort> make_input(std::shared_ptr<Core> core, InputSlot& slot,
                                          std::string name, jack_uuid_t other);
std::unique_ptr<MidiOutputPort> make_output(std::shared_ptr<Core> core, OutputSlot& slot,
                                            std::string name, jack_uuid_t other);

}  // namespace ondrel::jack_detail
