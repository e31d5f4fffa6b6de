// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/port_names.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ondrel {

namespace {

// Finds a remembered port again after its name has changed in the parts that vary between
// connections. match_port_name() prefers the exact name; failing that, it reduces the wanted name
// and each listed one to a Family and compares those. The reduction strips trailing ALSA numbers
// first and then an instance suffix from the client part. The views in a Family point into the
// original strings, which must outlive it.
bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Removes " 20:0" (ALSA's client and port numbers) from the end.
std::string_view without_alsa_numbers(std::string_view name) {
    std::size_t end = name.size();
    std::size_t i = end;
    while (i > 0 && is_digit(name[i - 1])) {
        --i;
    }
    if (i == end || i < 2 || name[i - 1] != ':') {
        return name;
    }
    // Steps back over the colon, so that the next scan reads the client number before it.
    end = --i;
    while (i > 0 && is_digit(name[i - 1])) {
        --i;
    }
    if (i == end || i < 2 || name[i - 1] != ' ') {
        return name;
    }
    return name.substr(0, i - 1);
}

// Removes an instance suffix ("-01", "-1", "_2", " 3") from a client name.
std::string_view without_instance(std::string_view client) {
    std::size_t i = client.size();
    while (i > 0 && is_digit(client[i - 1])) {
        --i;
    }
    const std::size_t digits = client.size() - i;
    // More than three digits are taken as part of the name: "Synth-01" becomes "Synth", but
    // "Synth-2024" stays whole.
    if (digits == 0 || digits > 3 || i < 2) {
        return client;
    }
    const char separator = client[i - 1];
    if (separator != '-' && separator != '_' && separator != ' ') {
        return client;
    }
    return client.substr(0, i - 1);
}

// The name as it stays when the same device comes back: client without its
// instance suffix, port, no ALSA numbers.
struct Family {
    std::string_view client;
    std::string_view port;
    bool operator==(const Family&) const = default;
};

Family family_of(std::string_view name) {
    name = without_alsa_numbers(name);
    const std::size_t colon = name.find(':');
    // Without a colon the whole name counts as the client, and the port stays empty.
    if (colon == std::string_view::npos) {
        return {without_instance(name), {}};
    }
    return {without_instance(name.substr(0, colon)), name.substr(colon + 1)};
}

}  // namespace

std::optional<std::string> match_port_name(const std::string& wanted,
                                           const std::vector<std::string>& listed,
                                           const std::vector<std::string>& taken) {
    const auto free = [&](const std::string& name) {
        return std::find(taken.begin(), taken.end(), name) == taken.end();
    };
    if (std::find(listed.begin(), listed.end(), wanted) != listed.end() && free(wanted)) {
        return wanted;
    }
    const Family family = family_of(wanted);
    std::optional<std::string> found;
    for (const std::string& name : listed) {
        if (name == wanted || !free(name) || family_of(name) != family) {
            continue;
        }
        // The same name listed twice is still one candidate; only a different name makes the match
        // ambiguous.
        if (found && *found != name) {
            return std::nullopt;  // two candidates: never guess
        }
        found = name;
    }
    return found;
}

}  // namespace ondrel
