// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK line at the right of the status bar: the server's period, rate,
// latency and xruns, beside "Ready" and "Missing: ..." which it leaves as
// they are; none without a server clock. And a "period" the window does not
// understand: said in the log, kept in config.json.
#include "support/clock_backend.h"
#include "test_window_fixture.h"

#include <QLabel>
#include <QPushButton>

namespace ondrel::test {
namespace {

class ClockWindowTest : public WindowTest {
  protected:
    ClockWindowTest() { backend = clock_backend; }
    std::shared_ptr<ClockBackend> clock_backend = std::make_shared<ClockBackend>(
        std::vector<std::string>{"In A", "In B"}, std::vector<std::string>{"Out A", "Out B"});
};

TEST_F(ClockWindowTest, TheJackLineSitsBesideTheStatusAndFollowsTheServer) {
    MidiTranslatorAppProbe w = make_app(document({"In A", "In Gone"}, {"Out A"}));
    ASSERT_TRUE(pump_until([&] { return !w.clock_label->text().isEmpty(); }));
    EXPECT_EQ(w.clock_label->text(), "JACK: 256 frames at 48000 Hz (5.3 ms), 0 xruns");
    EXPECT_FALSE(w.clock_label->isHidden());
    EXPECT_EQ(w.status_bar->text(), "Ready");

    clock_backend->add_xruns(2);
    ASSERT_TRUE(pump_until([&] {
        return w.clock_label->text() == "JACK: 256 frames at 48000 Hz (5.3 ms), 2 xruns";
    })) << w.clock_label->text().toStdString();
    clock_backend->set_clock({1024, 48000, true});
    ASSERT_TRUE(pump_until([&] {
        return w.clock_label->text() == "JACK: 1024 frames at 48000 Hz (21.3 ms), 2 xruns";
    })) << w.clock_label->text().toStdString();
    EXPECT_EQ(w.status_bar->text(), "Ready");
    settle();
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "Warning: 2 xruns in the last minute; the audio system missed its deadline."),
        lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("Warning: JACK runs at 1024 frames (21.3 ms)",
                                                  0) == 0;
                            }),
              1)
        << ::testing::PrintToString(lines);

    // A missing port takes the status bar; the JACK line stays beside it.
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    EXPECT_EQ(w.status_bar->text(), "Missing: In Gone");
    EXPECT_EQ(w.clock_label->text(), "JACK: 1024 frames at 48000 Hz (21.3 ms), 2 xruns");
}

TEST_F(WindowTest, WithoutAServerClockThereIsNoJackLine) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    settle(1200);
    EXPECT_TRUE(w.clock_label->isHidden());
    EXPECT_TRUE(w.clock_label->text().isEmpty());
    EXPECT_EQ(w.status_bar->text(), "Ready");
}

TEST_F(WindowTest, APeriodNotUnderstoodIsSaidAndKeptAsWritten) {
    Json config = document({"In A"}, {"Out A"});
    config["period"] = 100;
    MidiTranslatorAppProbe w = make_app(config);
    settle();
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Warning: config.json has a setting that is not understood (period 100); "
                        "the default is used."),
              lines.end())
        << ::testing::PrintToString(lines);
    // GO! saves the document, with the member as the user wrote it.
    std::filesystem::remove(config_path());
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    EXPECT_EQ(saved_config()["period"], 100);
}

}  // namespace
}  // namespace ondrel::test
