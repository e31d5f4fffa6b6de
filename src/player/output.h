// SPDX-License-Identifier: GPL-3.0-or-later
// Where the player's lines go and how they look. Standard output and
// standard error are each either the systemd journal, which reads a line's
// priority from its "<N>" opening and stamps the line itself, or anything
// else (a terminal, a file, a pipe), where the lines stay as they always
// were and the log lines carry the "[HH:MM:SS] " stamp.
#pragma once

#include "engine/midi_processor.h"
#include "player/options.h"

#include <mutex>
#include <ostream>
#include <string>

namespace ondrel::player {

// True when `fd` is the stream that systemd connected to the journal: the
// environment's JOURNAL_STREAM holds its device and inode ("device:inode",
// both decimal). A child that inherited the variable but writes into a pipe
// or a file of its own sees another inode there.
bool is_journal_stream(int fd);

// The priority of a line the engine logs: the line of one message is debug;
// an event line is an error when it opens "Error:", "Error connecting:" or
// "Input Error on ", a warning when it opens "Warning:", else info.
Priority priority_of(const LogLine& line);

class Output {
  public:
    struct Journal {
        bool out = false;  // standard output is the journal
        bool err = false;  // standard error is the journal
    };

    // std::cout and std::cerr, each taken as the journal when JOURNAL_STREAM
    // names it.
    explicit Output(Priority level);
    Output(std::ostream& out, std::ostream& err, Journal journal, Priority level);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // A line on standard output or standard error, whole and flushed, from
    // any thread: as it is, or on the journal after its priority. A line of
    // less weight than the level is left out.
    void print(const std::string& line, Priority priority);
    void print_error(const std::string& line, Priority priority = Priority::Error);
    // A line of the activity log on standard output: as print() writes it,
    // stamped when standard output is not the journal.
    void log(const std::string& line, Priority priority);
    // The engine's log sink: each line logged with its priority_of().
    MidiProcessor::LogCallback log_sink();

  private:
    void write(std::ostream& stream, bool journal, const std::string& text, Priority priority);

    std::ostream& out_;
    std::ostream& err_;
    const Journal journal_;
    const Priority level_;
    std::mutex mutex_;
};

}  // namespace ondrel::player
