// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/output.h"

#include "util/log_stamp.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>

namespace ondrel::player {

namespace {

// Accepts only text that is a decimal number from end to end and fits 64 bits: "12a", "-1" and an
// empty text fail. `number` may have changed even then ("12a" leaves 12), so use it only on true.
bool read_number(std::string_view text, std::uint64_t& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

bool is_journal_stream(int fd) {
    const char* named = std::getenv("JOURNAL_STREAM");
    if (named == nullptr) {
        return false;
    }
    const std::string_view text(named);
    const std::size_t colon = text.find(':');
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The missing colon must be tested first, since both substr calls rely on its position.
    // "8:1234" gives device 8 and inode 1234.
    if (colon == std::string_view::npos || !read_number(text.substr(0, colon), device) ||
        !read_number(text.substr(colon + 1), inode)) {
        return false;
    }
    struct stat state {};
    return ::fstat(fd, &state) == 0 && static_cast<std::uint64_t>(state.st_dev) == device &&
           static_cast<std::uint64_t>(state.st_ino) == inode;
}

Priority priority_of(const LogLine& line) {
    if (line.kind == LogLine::Kind::Message) {
        return Priority::Debug;
    }
    // The openings of the engine's and the player's error and warning lines.
    static constexpr std::pair<std::string_view, Priority> kOpenings[] = {
        {"Error:", Priority::Error},
        {"Error connecting:", Priority::Error},
        {"Input Error on ", Priority::Error},
        {"Warning:", Priority::Warning},
    };
    for (const auto& [opening, priority] : kOpenings) {
        // Searching from position 0 makes this a test of the opening only. "Error connecting:"
        // needs its own entry because "Error:" does not match it.
        if (line.text.rfind(opening, 0) == 0) {
            return priority;
        }
    }
    return Priority::Info;
}

// Descriptors 1 and 2 are asked separately, as either can be redirected alone.
Output::Output(Priority level)
    : Output(std::cout, std::cerr, Journal{is_journal_stream(1), is_journal_stream(2)}, level) {}

Output::Output(std::ostream& out, std::ostream& err, Journal journal, Priority level)
    : out_(out), err_(err), journal_(journal), level_(level) {}

void Output::print(const std::string& line, Priority priority) {
    write(out_, journal_.out, line, priority);
}

void Output::print_error(const std::string& line, Priority priority) {
    write(err_, journal_.err, line, priority);
}

void Output::log(const std::string& line, Priority priority) {
    // The journal stamps each line as it arrives.
    write(out_, journal_.out, journal_.out ? line : stamped_line(line), priority);
}

// The sink holds a pointer to this object, so the Output must outlive whatever keeps the sink. In
// run() it is declared before the engine and therefore destroyed after it.
MidiProcessor::LogCallback Output::log_sink() {
    return [this](const LogLine& line) { log(line.text, priority_of(line)); };
}

void Output::write(std::ostream& stream, bool journal, const std::string& text,
                   Priority priority) {
    // Smaller numbers weigh more: at level Warning (4), Info (6) is dropped and Error (3) is
    // written. This holds for print_error too.
    if (priority > level_) {
        return;
    }
    const std::string line =
        journal ? "<" + std::to_string(static_cast<int>(priority)) + ">" + text : text;
    // One mutex serves both streams, which may lead to the same terminal. The line is built before
    // locking, so the lock covers only the write and flush.
    std::lock_guard lock(mutex_);
    stream << line << std::endl;
}

}  // namespace ondrel::player
