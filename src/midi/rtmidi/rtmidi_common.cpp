// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/rtmidi/rtmidi_common.h"

#include <atomic>
#include <utility>

namespace ondrel::rtmidi_detail {

namespace {

// Atomic, so two threads naming clients at once draw different numbers. A number is used up even
// when its name is rejected, so gaps are normal.
std::atomic<unsigned> next_client_number{1};

std::string unique_client_name(const std::string& client_name, const char* direction) {
    return client_name + " " + direction + " " + std::to_string(next_client_number++);
}

// A client name that no JACK client has yet, so RtMidi's client gets exactly
// this name and its port is known by name.
std::string free_client_name(JackLink& link, const std::string& base, const char* direction) {
    // Each pass draws a new number: if "app in 3" is taken, the next try is "app in 4" or later.
    for (;;) {
        std::string name = unique_client_name(base, direction);
        if (!link.client_exists(name)) {
            return name;
        }
    }
}

}  // namespace

void ErrorSlot::callback(RtMidiError::Type type, const std::string& text, void* user) {
    auto* self = static_cast<ErrorSlot*>(user);
    std::lock_guard lock(self->mutex_);
    // A debug warning leaves the slot as it is, so an error stored earlier survives it. Any other
    // report replaces the stored text, so take() returns the latest.
    if (type == RtMidiError::DEBUG_WARNING) {
        return;
    }
    self->text_ = text;
    self->set_ = true;
}

void ErrorSlot::clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
    text_.clear();
}

std::optional<std::string> ErrorSlot::take() {
    std::lock_guard lock(mutex_);
    // The flag decides, not the text: an error reported with an empty message still counts as one.
    if (!set_) {
        return std::nullopt;
    }
    set_ = false;
    return std::exchange(text_, {});
}

std::string own_client_name(JackLink* link, const std::string& client_name,
                            const char* direction) {
    return link != nullptr ? free_client_name(*link, client_name, direction)
                           : unique_client_name(client_name, direction);
}

std::string rtmidi_text(const RtMidiError& e) {
    const std::string& text = e.getMessage();
    return text.empty() ? std::string("RtMidi error") : text;
}

void open_port(RtMidi& midi, ErrorSlot& errors, JackLink* link, const std::string& own_client,
               const std::string& name, bool input) {
    const char* own_port = input ? "in" : "out";
    const char* missing = input ? "no such input port" : "no such output port";
    errors.clear();
    // Tested before the link, so this name opens a port without connecting it to anything, on JACK
    // too.
    if (name == (input ? VIRTUAL_INPUT_NAME : VIRTUAL_OUTPUT_NAME)) {
        // A port of our own, under that name, for other programs to connect to.
        midi.openVirtualPort(name);
        if (auto error = errors.take()) {
            throw MidiError(*error);
        }
        return;
    }
    if (link != nullptr) {
        if (!link->has_port(name, input)) {
            throw MidiError(missing);
        }
        midi.openVirtualPort(own_port);
        if (auto error = errors.take()) {
            throw MidiError(*error);
        }
        // JACK's full port name, such as "app in 3:in". It finds our port only if the client
        // really got the name own_client, hence the search for an unused one.
        const std::string own = own_client + ":" + own_port;
        if (input) {
            link->connect(name, own);
        } else {
            link->connect(own, name);
        }
        return;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const unsigned count = midi.getPortCount();
        // count means "not found", which also covers an empty list. Among ports with equal names
        // the first one wins.
        unsigned index = count;
        for (unsigned i = 0; i < count; ++i) {
            if (midi.getPortName(i) == name) {
                index = i;
                break;
            }
        }
        if (index == count) {
            throw MidiError(missing);
        }
        // Drops what the listing calls above may have reported, so that the check below judges
        // openPort() alone.
        errors.clear();
        midi.openPort(index, own_port);
        if (auto error = errors.take()) {
            throw MidiError(*error);
        }
        if (!midi.isPortOpen()) {
            throw MidiError("RtMidi did not open the port");
        }
        // If a port listed earlier vanished meanwhile, the index may now name its neighbour. The
        // next attempt searches the list afresh, and throws if the name is gone.
        if (midi.getPortName(index) == name) {
            return;
        }
        midi.closePort();  // the list changed under us: open again
    }
    throw MidiError("the port list kept changing while opening the port");
}


}  // namespace ondrel::rtmidi_detail
