// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/rtmidi/alsa_probe.h"

#if defined(ONDREL_HAVE_ALSA)
#include <alsa/asoundlib.h>

#include <mutex>
#endif

namespace ondrel::rtmidi_detail {

#if defined(ONDREL_HAVE_ALSA)

namespace {

void say_nothing(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
                 const char* /*fmt*/, ...) {}

}  // namespace

std::optional<std::string> alsa_sequencer_fault() {
    // ALSA-lib has one error handler for the whole process.
    static std::mutex probing;
    std::lock_guard lock(probing);
    snd_lib_error_set_handler(&say_nothing);
    snd_seq_t* seq = nullptr;
    // As RtMidi's input opens it.
    const int result = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (result >= 0) {
        snd_seq_close(seq);
    }
    snd_lib_error_set_handler(nullptr);  // ALSA-lib's own, which prints
    if (result < 0) {
        return std::string("ALSA sequencer: ") + snd_strerror(result);
    }
    return std::nullopt;
}

#else

std::optional<std::string> alsa_sequencer_fault() {
    return std::nullopt;
}

#endif

}  // namespace ondrel::rtmidi_detail
