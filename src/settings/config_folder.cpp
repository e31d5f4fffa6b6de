// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/config_folder.h"

#include <cstdlib>
#include <system_error>

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// A variable's value when it is an absolute path, else empty: the XDG rules
// ignore a relative one.
fs::path absolute_from(const char* variable) {
    const char* value = std::getenv(variable);
    // The null test must come first, because both dereferencing the value and building a path from
    // it need a real string.
    if (value == nullptr || *value == '\0' || !fs::path(value).is_absolute()) {
        return {};
    }
    return value;
}

}  // namespace

fs::path user_config_folder() {
    // A relative XDG_CONFIG_HOME falls through to HOME: "conf" with HOME=/home/a gives
    // /home/a/.config/ondrel.
    if (const fs::path base = absolute_from("XDG_CONFIG_HOME"); !base.empty()) {
        return base / "ondrel";
    }
    if (const fs::path home = absolute_from("HOME"); !home.empty()) {
        return home / ".config" / "ondrel";
    }
    return {};
}

std::string enter_user_config_folder() {
    const fs::path folder = user_config_folder();
    if (folder.empty()) {
        return "no settings folder: neither XDG_CONFIG_HOME nor HOME is an absolute path";
    }
    std::error_code error;
    fs::create_directories(folder, error);
    // A folder that already exists is no error, so a second launch gets here too. Both calls share
    // `error`, and the guard keeps the second from overwriting the first one's failure. The
    // working folder belongs to the whole process, so relative paths resolve differently
    // afterwards.
    if (!error) {
        fs::current_path(folder, error);
    }
    if (error) {
        return "cannot use the settings folder " + folder.string() + ": " + error.message();
    }
    return {};
}

}  // namespace ondrel
