// SPDX-License-Identifier: GPL-3.0-or-later
// A program started as its own process, with its standard output and error
// read line by line while it runs: for the tests and benchmarks that drive
// the real ondrel-player.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::test {

class ChildProcess {
  public:
    // Starts `program` with `args` in `folder` (the current one when empty),
    // with the environment of this process and no signal blocked.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& folder = {});
    // Kills the process when it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send_signal(int signal_number) const;

    // The first standard output line from `from` on that satisfies `wanted`;
    // nullopt when none came within `timeout` or the output ended.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& wanted,
                                             std::chrono::milliseconds timeout,
                                             std::size_t from = 0);
    std::vector<std::string> out_lines() const;
    std::vector<std::string> err_lines() const;

    // The exit status, or 128 + the signal that ended it; nullopt when it
    // still runs after `timeout`. Once it has ended, every line it wrote has
    // been read.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    struct Stream {
        int fd = -1;
        std::vector<std::string> lines;
        bool ended = false;
        std::thread reader;
    };
    void read_lines(Stream& stream);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Stream out_;
    Stream err_;
};

// Runs `program` to its end and returns its status and lines (the status is
// nullopt when it did not end within `timeout`; it is killed then).
struct Finished {
    std::optional<int> status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};
Finished run_to_end(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace ondrel::test
