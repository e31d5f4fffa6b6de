// SPDX-License-Identifier: GPL-3.0-or-later
// The back-end chosen at start on a machine without any MIDI system: it says
// so when asked, and neither it nor the libraries under it (libjack,
// ALSA-lib, RtMidi) write to standard error while it looks, at start and
// each time the ports are listed again.
#include "midi/midi_ports.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace ondrel::test {
namespace {

// Standard error, the file descriptor itself, goes into a file while it lives.
class StderrCapture {
  public:
    explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Standard error as it was, and what was written meanwhile.
    std::string take() {
        restore();
        return TempDir::read_file(file_);
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::cerr.flush();
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

    std::filesystem::path file_;
    int saved_ = -1;
};

TEST(NoMidiSystem, TheDefaultBackEndSaysSoAndPrintsNothing) {
    TempDir dir;
    // Wherever the test runs: no JACK server under this name, and an ALSA
    // configuration that has no sequencer (ALSA-lib's "Unknown SEQ default",
    // as good as a missing /dev/snd/seq).
    const std::filesystem::path alsa_config = dir / "alsa.conf";
    TempDir::write_file(alsa_config, "");
    ASSERT_EQ(::setenv("ALSA_CONFIG_PATH", alsa_config.c_str(), 1), 0);
    const std::string server = "ondrel-no-server-" + std::to_string(::getpid());
    ASSERT_EQ(::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1), 0);

    StderrCapture captured(dir / "stderr.txt");
    std::shared_ptr<MidiBackend> backend = make_default_backend("ondrel-no-system");
    const bool reached = backend->reaches_system();
    // As the player's --list-ports and a start awaiting its ports look, twice.
    for (int round = 0; round < 2; ++round) {
        try {
            (void)backend->input_names();
            (void)backend->output_names();
        } catch (const MidiError&) {
            // A build whose RtMidi has no API left lists nothing; quietly all the same.
        }
    }
    const bool reached_later = backend->reaches_system();
    backend.reset();
    const std::string written = captured.take();

    EXPECT_FALSE(reached);
    EXPECT_FALSE(reached_later);
    EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace ondrel::test
