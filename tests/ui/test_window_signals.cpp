// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP to the real window program: it ends the way
// File, Exit does (exit status 0 after the normal way out, the window's
// geometry kept for the next start), whether the signal comes while it runs
// or while its window is still being built.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// Starts the window program offscreen in `folder`, which is also where its
// user settings go instead of the user's own; returns its pid.
pid_t start_window(const std::filesystem::path& folder) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(ONDREL_WINDOW_PROGRAM), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ONDREL_WINDOW_PROGRAM, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
}

// The wait status within `limit`, or nullopt (the process is then killed).
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

TEST(WindowSignals, EachQuitSignalEndsTheProgramLikeExit) {
    struct Case {
        int signal_number;
        std::chrono::milliseconds after;  // how long the program runs first
    };
    const Case cases[] = {
        {SIGTERM, 1500ms}, {SIGINT, 1500ms}, {SIGHUP, 1500ms},
        // Most likely while the window is still being built: the signal is
        // kept until the event loop runs.
        {SIGTERM, 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal_number) + std::string(" after ") +
                     std::to_string(c.after.count()) + " ms");
        TempDir folder;
        const pid_t pid = start_window(folder.path());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(c.after);
        ASSERT_EQ(::kill(pid, c.signal_number), 0);
        const std::optional<int> status = wait_for_exit(pid, 10s);
        ASSERT_TRUE(status.has_value()) << "still running 10 s after the signal";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(std::filesystem::exists(folder / "Ondrel" / "Ondrel.ini"));
    }
}

}  // namespace
}  // namespace ondrel::test
