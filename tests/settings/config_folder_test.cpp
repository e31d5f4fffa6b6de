// SPDX-License-Identifier: GPL-3.0-or-later
// The settings folder of `ondrel --config-folder`: which folder the
// environment names, that it is made when missing and entered, and the line
// that says why not, with HOME and XDG_CONFIG_HOME pointing into a temporary
// folder.
#include "settings/config_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

// Sets or unsets a variable for the fixture's life and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ConfigFolder, EntersTheFolderTheEnvironmentNamesAndMakesItWhenMissing) {
    // "$T" stands for the test's temporary folder.
    struct Case {
        const char* name;
        std::optional<std::string> xdg_config_home;
        std::optional<std::string> home;
        std::string folder;  // relative to the temporary folder
    };
    const Case cases[] = {
        {"only HOME", std::nullopt, "$T/home", "home/.config/ondrel"},
        {"XDG_CONFIG_HOME wins", "$T/xdg", "$T/home", "xdg/ondrel"},
        {"empty XDG_CONFIG_HOME", "", "$T/home", "home/.config/ondrel"},
        {"relative XDG_CONFIG_HOME is ignored", "xdg", "$T/home", "home/.config/ondrel"},
        {"XDG_CONFIG_HOME without HOME", "$T/xdg", std::nullopt, "xdg/ondrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp(true);  // the working folder comes back afterwards
        auto in_temp = [&temp](const std::optional<std::string>& value) {
            if (value && value->rfind("$T", 0) == 0) {
                return std::optional<std::string>(temp.path().string() + value->substr(2));
            }
            return value;
        };
        const ScopedEnv xdg("XDG_CONFIG_HOME", in_temp(c.xdg_config_home));
        const ScopedEnv home("HOME", in_temp(c.home));
        const fs::path expected = temp / c.folder;

        EXPECT_EQ(user_config_folder(), expected);
        ASSERT_EQ(enter_user_config_folder(), "");
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_TRUE(fs::equivalent(fs::current_path(), expected));

        // A second start enters the folder as it is, its config.json kept.
        TempDir::write_file(expected / "config.json", "{}");
        fs::current_path(temp.path());
        ASSERT_EQ(enter_user_config_folder(), "");
        EXPECT_TRUE(fs::equivalent(fs::current_path(), expected));
        EXPECT_EQ(TempDir::read_file("config.json"), "{}");
    }
}

TEST(ConfigFolder, SaysWhyItCannotEnterAndStaysWhereItWas) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        const char* blocker;  // a file made where a folder must go, or null
        std::string error;    // "$T" stands for the temporary folder
    };
    const Case cases[] = {
        {"no HOME", std::nullopt, nullptr,
         "no settings folder: neither XDG_CONFIG_HOME nor HOME is an absolute path"},
        {"relative HOME", "home", nullptr,
         "no settings folder: neither XDG_CONFIG_HOME nor HOME is an absolute path"},
        {"a file where the folder goes", "$T/home", "home/.config/ondrel",
         "cannot use the settings folder $T/home/.config/ondrel: "},
        {"a file where a parent goes", "$T/home", "home/.config",
         "cannot use the settings folder $T/home/.config/ondrel: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp(true);
        const std::string root = temp.path().string();
        auto in_temp = [&root](std::string text) {
            if (const auto at = text.find("$T"); at != std::string::npos) {
                text.replace(at, 2, root);
            }
            return text;
        };
        const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        const ScopedEnv home("HOME", c.home ? std::optional(in_temp(*c.home)) : std::nullopt);
        if (c.blocker != nullptr) {
            fs::create_directories((temp / c.blocker).parent_path());
            TempDir::write_file(temp / c.blocker, "not a folder");
        }

        const std::string error = enter_user_config_folder();
        const std::string expected = in_temp(c.error);
        // The system's reason follows the folder's name.
        EXPECT_EQ(error.substr(0, expected.size()), expected);
        EXPECT_GT(error.size(), c.blocker != nullptr ? expected.size() : 0);
        EXPECT_TRUE(fs::equivalent(fs::current_path(), temp.path()));
    }
}

}  // namespace
}  // namespace ondrel::test
