// SPDX-License-Identifier: GPL-3.0-or-later
// The folder the window works in when the desktop menu starts it
// (`ondrel --config-folder`): the one the player's systemd unit reads
// (WorkingDirectory=%E/ondrel), so a menu launch and the service share one
// config.json.
#pragma once

#include <filesystem>
#include <string>

namespace ondrel {

// $XDG_CONFIG_HOME/ondrel, or $HOME/.config/ondrel when XDG_CONFIG_HOME is
// unset, empty or relative (the XDG base directory rules); empty when HOME
// gives no absolute path either.
std::filesystem::path user_config_folder();

// Makes user_config_folder() (with its parents) when missing and makes it the
// working folder. Empty when done, else the one line that says why not.
std::string enter_user_config_folder();

}  // namespace ondrel
