// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ondrel {

namespace {

// The handler only writes one byte into this pair (async-signal-safe); the
// event loop reads the other end.
int quit_pair[2] = {-1, -1};

void on_quit_signal(int) {
    // write may change errno under the code that the signal interrupted, so it is put back.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quit_pair[0], &byte, 1);
    errno = saved;
}

}  // namespace

void install_quit_signals() {
    if (quit_pair[0] >= 0) {
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quit_pair) != 0) {
        return;  // the signals keep their default action
    }
    struct sigaction action {};
    action.sa_handler = &on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

void watch_quit_signals() {
    if (quit_pair[1] < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(quit_pair[1], QSocketNotifier::Read,
                                         QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // Drains what repeated signals have queued; the socket is non-blocking, so the loop ends
        // once it is empty.
        while (::read(quit_pair[1], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::exit(0);
    });
}

}  // namespace ondrel
