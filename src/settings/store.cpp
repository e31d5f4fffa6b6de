// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// Versions whose documents may lack the multi-port members and the engine
// mode. "1.8.0" and "1.9.0" were labels of short-lived builds whose files
// have the same shape as the older ones.
constexpr std::array<std::string_view, 10> MIGRATABLE_VERSIONS = {
    "1.0", "1.5", "1.6.1", "1.6.2", "1.6.3", "1.6.4", "1.6.5", "1.6.6", "1.8.0", "1.9.0"};

// Far deeper than any settings document, yet shallow enough that writing,
// copying and comparing a document (all recursive in the JSON library) can
// never run out of stack on a hostile file.
constexpr int MAX_NESTING = 512;

// Set when load_config found a config.json it could not load. The next
// save_config keeps a copy of that file before replacing it, so the rules in
// a damaged file are never lost silently. Only the UI thread loads and saves,
// so a plain flag is enough; a later successful load clears it.
bool unreadable_config_pending = false;

// Every line is flushed at once: it must survive the program being killed
// right after.
void print_line(const std::string& line) {
    std::cout << line << std::endl;
}

// Creates the file for the copy of an unreadable config.json under a name
// no save ever writes to; -1 with errno set when none can be made.
int create_kept_copy(mode_t mode, std::string& name) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string(CONFIG_FILE) + ".unreadable-" + stamp;

    int fd = -1;
    for (int counter = 1; counter <= 1000 && fd < 0; ++counter) {
        name = counter == 1 ? base : base + "-" + std::to_string(counter);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// Copies the config.json that failed to load, streaming, so that one too
// large to load is kept as well. Only a regular file is copied: a folder,
// FIFO or device in its place holds no rules, and the save fails on it as
// it would anyway.
SaveResult keep_unreadable_config() {
    struct stat state {};
    if (::stat(CONFIG_FILE, &state) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            unreadable_config_pending = false;  // gone: nothing left to lose
            return {};
        }
        return {false, errno_text(errno)};
    }
    std::string error;
    int source = open_regular_file(CONFIG_FILE, state, error);
    if (source < 0)
        return {false, error};
    std::string name;
    int fd = create_kept_copy(state.st_mode, name);
    if (fd < 0) {
        const int err = errno;
        ::close(source);
        return {false, errno_text(err)};
    }
    bool ok = copy_all(source, fd) && ::fsync(fd) == 0;
    int err = errno;
    ::close(source);
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(name.c_str());
        return {false, errno_text(err)};
    }
    unreadable_config_pending = false;
    print_line("Kept unreadable config.json as " + name);
    return {};
}

SaveResult save_file(const ConfigDocument& config, const std::string& path) {
    SaveResult result;
    try {
        result = write_atomically(path, document_text(config));
    } catch (const std::exception& e) {
        result = {false, e.what()};
    }
    if (!result.ok)
        print_line("Error saving preset " + path + ": " + result.error);
    return result;
}

// The length of the UTF-8 sequence that starts at bytes[i], or 0 when none
// does. Strict as the JSON reader checks it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
size_t utf8_sequence_at(std::string_view bytes, size_t i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() - i < length)
        return 0;
    auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        auto next = static_cast<unsigned char>(bytes[i + k]);
        if (next < 0x80 || next > 0xBF)
            return 0;
    }
    return length;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t length = utf8_sequence_at(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// A file saved as UTF-8 and then touched by a Latin-1 editor holds both, so
// each byte that belongs to no valid sequence is taken as the Latin-1
// character of the same value, and the valid text around it stays as it is.
std::string utf8_with_latin1_strays(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    for (size_t i = 0; i < bytes.size();) {
        if (size_t length = utf8_sequence_at(bytes, i)) {
            text.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        auto c = static_cast<unsigned char>(bytes[i++]);
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

// Counts brackets outside strings; good enough to refuse deep nesting before
// the reader builds it, whether or not the rest is valid JSON.
bool nests_too_deep(std::string_view bytes) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_NESTING)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

ConfigDocument DEFAULT_CONFIG() {
    ConfigDocument config = Json::object();
    config["version"] = CONFIG_VERSION;
    config["input_ports"] = Json::array();
    config["output_ports"] = Json::array();
    config["rules"] = Json::array();
    config["translation_mode"] = "Mix Mode";
    Json default_profile = Json::object();
    default_profile["rules"] = Json::array();
    config["profiles"] = Json::object();
    config["profiles"]["Default"] = std::move(default_profile);
    config["current_profile"] = "Default";
    return config;
}

std::string document_text(const ConfigDocument& config) {
    // Valid strings are written as they are; a string with broken UTF-8 (a
    // port name from a careless driver) gets U+FFFD for the bad bytes rather
    // than failing the whole save.
    return config.dump(4, ' ', true, Json::error_handler_t::replace);
}

ReadResult parse_document(std::string_view bytes) {
    auto fail = [](std::string text) { return ReadResult{std::nullopt, std::move(text)}; };
    if (nests_too_deep(bytes)) {
        return fail("nested deeper than " + std::to_string(MAX_NESTING) + " levels");
    }
    try {
        ConfigDocument config = is_valid_utf8(bytes) ? Json::parse(bytes.begin(), bytes.end())
                                                     : Json::parse(utf8_with_latin1_strays(bytes));
        if (!config.is_object()) {
            return fail(std::string("top level is ") + config.type_name() + ", not an object");
        }
        return ReadResult{std::move(config), {}};
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

ConfigDocument load_config() {
    unreadable_config_pending = false;
    // Saves killed half-way leave their temporary files; start-up is the one
    // moment no save of this program runs, and the owner check spares those
    // of other instances.
    remove_stale_temporaries(CONFIG_FILE);
    struct stat state {};
    if (::stat(CONFIG_FILE, &state) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return DEFAULT_CONFIG();
    }
    ReadResult read = read_document(CONFIG_FILE);
    if (read) {
        migrate_config(*read);
        return std::move(*read);
    }
    print_line("Error loading config: " + read.error);
    unreadable_config_pending = true;
    return DEFAULT_CONFIG();
}

SaveResult save_config(const ConfigDocument& config) {
    if (unreadable_config_pending) {
        if (SaveResult kept = keep_unreadable_config(); !kept.ok) {
            // Overwriting now would lose the only copy of the user's rules.
            print_line(std::string("Error saving preset ") + CONFIG_FILE + ": " + kept.error);
            return kept;
        }
    }
    return save_file(config, CONFIG_FILE);
}

ConfigDocument& migrate_config(ConfigDocument& config) {
    if (migrate_document(config)) {
        print_line(migrated_line());
    }
    return config;
}

std::string migrated_line() {
    return std::string("Config migrated to v") + CONFIG_VERSION;
}

bool migrate_document(ConfigDocument& config) {
    if (!config.is_object())
        return false;
    std::string version = "1.0";
    if (const Json* stored = member(config, "version")) {
        if (!stored->is_string())
            return false;
        version = stored->get<std::string>();
    }
    if (std::find(MIGRATABLE_VERSIONS.begin(), MIGRATABLE_VERSIONS.end(), version) ==
        MIGRATABLE_VERSIONS.end()) {
        return false;
    }
    if (is_set(config, "input_port") && !member(config, "input_ports")) {
        Json ports = Json::array();
        ports.push_back(config["input_port"]);
        config["input_ports"] = std::move(ports);
    }
    if (is_set(config, "output_port") && !member(config, "output_ports")) {
        Json ports = Json::array();
        ports.push_back(config["output_port"]);
        config["output_ports"] = std::move(ports);
    }
    if (!member(config, "translation_mode")) {
        config["translation_mode"] =
            is_set(config, "full_passthrough") ? "Transparent" : "Mix Mode";
    }
    config["version"] = CONFIG_VERSION;
    return true;
}

ReadResult load_preset(const std::string& path) {
    ReadResult read = read_document(path);
    if (!read) {
        print_line("Error loading preset " + path + ": " + read.error);
    }
    return read;
}

ReadResult read_document(const std::string& path) {
    std::string bytes;
    std::string failure;
    if (read_whole_file(path, bytes, failure))
        return parse_document(bytes);
    return ReadResult{std::nullopt, std::move(failure)};
}

SaveResult save_preset(const ConfigDocument& config, const std::string& path) {
    return save_file(config, path);
}

}  // namespace ondrel
