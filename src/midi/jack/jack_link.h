// SPDX-License-Identifier: GPL-3.0-or-later
// A JACK client of our own for what RtMidi cannot do safely on JACK: list the
// MIDI ports in one snapshot and connect ports by exact name. It owns no
// ports and runs no process callback. It reaches libjack through the copy
// that RtMidi already loaded, so nothing extra is linked.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ondrel {

class JackLink {
  public:
    // nullptr when libjack is not loaded or no JACK server answers.
    static std::unique_ptr<JackLink> open(const std::string& client_name);
    ~JackLink();
    JackLink(const JackLink&) = delete;
    JackLink& operator=(const JackLink&) = delete;

    bool client_exists(const std::string& name);
    // Whether a MIDI port of this exact name exists that data comes out of
    // (source: what our inputs read) or goes into (what our outputs write).
    bool has_port(const std::string& name, bool source);
    // Those ports' full names ("client:port"), as RtMidi names them.
    std::vector<std::string> port_names(bool source);
    // The length of one process cycle in seconds (0 when unknown).
    double period_seconds();
    // Connects two ports by name; already connected counts as done. Throws
    // MidiError.
    void connect(const std::string& from, const std::string& to);

  private:
    struct Impl;
    explicit JackLink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ondrel
