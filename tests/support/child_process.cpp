// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ondrel::test {

// Starts the process and then one reader thread per stream. Failed pipes or a failed fork throw; a
// folder or program that cannot be used does not, and shows up later as exit status 126 or 127
// from wait.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& folder) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC closes these descriptors at exec, and also in any other program started meanwhile,
    // which would otherwise hold a write end open and keep the reader from seeing the end. The
    // dup2 copies do not inherit the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a copy of a threaded process run.
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into these strings, so the vector must not change between this loop and execv.
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const std::string dir = folder.string();

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The signal mask and ignored signals survive exec, so both are reset. The child leaves
    // through _exit, which skips the exit handlers and buffered output copied from the parent.
    if (pid_ == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The descriptors are set before the threads start, because each reader uses its own at once.
    out_.fd = out_pipe[0];
    err_.fd = err_pipe[0];
    out_.reader = std::thread([this] { read_lines(out_); });
    err_.reader = std::thread([this] { read_lines(err_); });
}

// A wait of zero collects a process that has already ended; otherwise it is killed and then
// collected. The readers are joined before their descriptors are closed, so none reads from a
// closed one.
ChildProcess::~ChildProcess() {
    if (!wait(std::chrono::milliseconds(0))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    for (Stream* stream : {&out_, &err_}) {
        if (stream->reader.joinable()) {
            stream->reader.join();
        }
        ::close(stream->fd);
    }
}

void ChildProcess::send_signal(int signal_number) const {
    ::kill(pid_, signal_number);
}

// Runs on the reader thread of one stream. Text after the last newline is carried over: reading
// "a\nb" and then "c\n" gives the lines "a" and "bc".
void ChildProcess::read_lines(Stream& stream) {
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // Lines are gathered here first, so the mutex is held only while they are handed over.
        std::vector<std::string> complete;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                complete.push_back(std::move(partial));
                partial.clear();
            } else {
                partial += buffer[i];
            }
        }
        if (!complete.empty()) {
            std::lock_guard lock(mutex_);
            for (std::string& line : complete) {
                stream.lines.push_back(std::move(line));
            }
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    // A last line without a newline still counts. It is added under the same lock that sets ended,
    // so whoever sees ended also sees every line.
    if (!partial.empty()) {
        stream.lines.push_back(std::move(partial));
    }
    stream.ended = true;
    changed_.notify_all();
}

std::optional<std::string> ChildProcess::wait_for_line(
    const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout,
    std::size_t from) {
    // wanted runs with the mutex held, so it must not call out_lines or err_lines. It may see the
    // same line several times, since each wake-up scans again from `from`.
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < out_.lines.size(); ++i) {
            if (wanted(out_.lines[i])) {
                found = out_.lines[i];
                return true;
            }
        }
        return out_.ended;
    });
    return found;
}

std::vector<std::string> ChildProcess::out_lines() const {
    std::lock_guard lock(mutex_);
    return out_.lines;
}

std::vector<std::string> ChildProcess::err_lines() const {
    std::lock_guard lock(mutex_);
    return err_.lines;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // The status is kept, because a process can be collected by waitpid only once; later calls
    // skip to the pipes.
    if (!status_) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int raw = 0;
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) {
                // A process ended by SIGKILL, signal 9, gives 128 + 9 = 137.
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            // Tested after waitpid, so even a timeout of zero looks once.
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The pipes end with the process (unless it left a child holding them).
    std::unique_lock lock(mutex_);
    // Waits at most five seconds more for the readers; the status is returned either way.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return out_.ended && err_.ended; });
    return status_;
}

Finished run_to_end(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
    // On a timeout the lines read so far are returned, and the destructor of child then kills the
    // process.
    ChildProcess child(program, args, folder);
    Finished finished;
    finished.status = child.wait(timeout);
    finished.out = child.out_lines();
    finished.err = child.err_lines();
    return finished;
}

}  // namespace ondrel::test
