// SPDX-License-Identifier: GPL-3.0-or-later
// Learning end to end over real RtMidi ports on the JACK server: a virtual
// controller teaches the window a conditional rule, and a virtual synth
// records what the engine then sends with it, before and after STOP and GO!.
#include "support/jack_support.h"
#include "support/temp_dir.h"
#include "ui/activity_log.h"
#include "ui/learn_dialog.h"
#include "ui/midi_translator_app.h"
#include "window_probe.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// Nothing came through. Without an xrun that is our fault; with xruns the
// JACK server, running the dummy driver without real-time scheduling on a
// busy machine, drops events or throws a slow client out of its graph, and
// no test of ours can tell the difference, so the test is skipped.
#define ONDREL_REQUIRE_DELIVERY(delivered, what)                                        \
    do {                                                                                \
        if (!(delivered)) {                                                             \
            if (xruns.count() > 0) {                                                    \
                GTEST_SKIP() << (what) << " during " << xruns.count() << " JACK xruns"; \
            }                                                                           \
            FAIL() << (what) << " without any JACK xrun";                               \
        }                                                                               \
    } while (false)

LearnDialog* open_learn_dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<LearnDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

QString title(const LearnDialog* dialog) {
    return dialog->title_label != nullptr ? dialog->title_label->text() : QString();
}

class LearnJackTest : public ::testing::Test {
  protected:
    void SetUp() override { ONDREL_REQUIRE_JACK(); }

    void TearDown() override {
        app.reset();
        root.reset();
        QCoreApplication::processEvents();
    }

    MidiTranslatorAppProbe probe() const { return MidiTranslatorAppProbe(*app); }

    std::string listed(const std::vector<std::string>& names, const std::string& part) {
        auto name = find_port_name(names, part);
        EXPECT_TRUE(name.has_value()) << part << " is not listed";
        return name.value_or(part);
    }

    // Holds the modifier and moves the control until the synth hears the
    // translation: JACK makes a new connection live a cycle or more after it
    // is made, so the first messages may find none, and a loaded machine
    // running the dummy driver without real-time scheduling drops some.
    bool translate_until_heard() {
        for (int i = 0; i < 750; ++i) {
            controller.send(MidiMessage::note_on(0, 36, 100));
            controller.send(MidiMessage::control_change(0, 20, 65));
            if (synth.wait_for(1, 20ms)) {
                return true;
            }
        }
        return false;
    }

    std::string diagnosis() {
        QTest::qWait(100);
        std::size_t translated = 0;
        for (std::size_t i = 0; i < probe().log_text->line_count(); ++i) {
            translated += probe().log_text->line(i).find("Translated:") != std::string::npos;
        }
        return std::to_string(xruns.count()) + " xruns, " + std::to_string(translated) +
               " translated lines, synth heard " + std::to_string(synth.count());
    }

    // Everything the synth heard is the translated control (with any value:
    // repeats sent while learning may arrive late): neither the modifier nor
    // the untranslated control. Late resets of a STOP are no
    // part of the translation and are passed over.
    void expect_only_translations() {
        std::this_thread::sleep_for(50ms);
        const auto heard = synth.messages();
        ASSERT_FALSE(heard.empty());
        for (const MidiMessage& message : heard) {
            const bool reset = message.kind == MidiKind::ControlChange &&
                               (message.number == 121 || message.number == 123) &&
                               message.value == 0;
            if (!reset) {
                EXPECT_EQ(message.with(std::nullopt, std::nullopt, 65),
                          MidiMessage::control_change(0, 36, 65))
                    << message.text();
            }
        }
    }

    // Test programs in other sandboxes may share the JACK server and our
    // process id, and find their ports by part of the name; a random tag
    // keeps their names and ours apart.
    static std::string tagged(const char* prefix) {
        static const std::string tag = std::to_string(std::random_device{}());
        return std::string(prefix) + tag;
    }

    TempDir dir{true};
    XrunCounter xruns;
    VirtualController controller{tagged("learnctrl")};
    VirtualSynth synth{tagged("learnsynth")};
    std::shared_ptr<MidiBackend> backend;
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<MidiTranslatorApp> app;
};

TEST_F(LearnJackTest, LearnedConditionalRuleTranslatesLiveAndAfterRestart) {
    backend = make_rtmidi_backend(unique_name(tagged("ondrel-learn-test")));
    Json config = Json::object();
    config["version"] = "1.7.0";
    config["input_ports"] = Json::array({listed(backend->input_names(), controller.listed_name())});
    config["output_ports"] = Json::array({listed(backend->output_names(), synth.listed_name())});
    config["rules"] = Json::array();
    config["translation_mode"] = "Rules Only";
    TempDir::write_file(dir / CONFIG_FILE, document_text(config));

    AppServices services;
    services.backend = backend;
    std::vector<QString> warnings;
    services.warning = [&](QWidget*, const QString&, const QString& text) {
        warnings.push_back(text);
    };
    root = std::make_unique<QMainWindow>();
    app = std::make_unique<MidiTranslatorApp>(root.get(), services);

    // Drives the dialog while _start_learn waits for it to close. The
    // predicates look at states that last (not the channel line, which a
    // starved UI loop may never see between two polls).
    bool learned = false;
    std::string stage = "no dialog";
    QTimer::singleShot(0, [&] {
        LearnDialog* dialog = open_learn_dialog();
        if (dialog == nullptr) {
            return;
        }
        dialog->source_combo->setCurrentText(QStringLiteral("Shift (Modifier)"));
        dialog->_start_combined();
        // The modifier is pressed until the first press gets through; repeats
        // that follow are the modifier's own and are ignored.
        stage = "modifier";
        const bool modifier = QTest::qWaitFor(
            [&] {
                controller.send(MidiMessage::note_on(0, 36, 100));
                return dialog->modifier_data.has_value();
            },
            10000);
        if (modifier) {
            stage = "control screen";
            if (QTest::qWaitFor(
                    [&] { return title(dialog) == QStringLiteral("STEP 2: ASSIGN CONTROL"); },
                    5000)) {
                // Repeats after the capture meet an engine without rules and
                // flags: nothing is sent for them.
                stage = "control";
                learned = QTest::qWaitFor(
                    [&] {
                        controller.send(MidiMessage::control_change(0, 20, 1));
                        return probe().config["rules"].size() == 1;
                    },
                    10000);
            }
        }
        dialog->close();
    });
    app->_start_learn();
    EXPECT_TRUE(warnings.empty());
    ONDREL_REQUIRE_DELIVERY(learned, "learning stopped at the " + stage);
    const Json expected = Json::parse(R"({"type":"conditional","data":{
        "modifier":{"type":"note","chan":0,"num":36},"input":{"type":"cc","chan":0,"num":20},
        "output":{"type":"cc","chan":0,"num":36},"chan_source":"modifier","mode":"pass"}})");
    EXPECT_EQ(probe().config["rules"][0].dump(), expected.dump());
    ASSERT_TRUE(probe().processor->is_running());
    // Learning started the engine and left it running: the caption says so.
    EXPECT_EQ(probe().toggle_btn->text(), "STOP");

    // The running engine took the rule at once: no GO! needed.
    synth.clear();
    ONDREL_REQUIRE_DELIVERY(translate_until_heard(), diagnosis());
    expect_only_translations();

    // STOP (the engine runs, so the press stops it) and GO!.
    app->toggle_translation();
    ASSERT_FALSE(probe().processor->is_running());
    app->toggle_translation();
    if (!probe().processor->is_running()) {
        QTest::qWait(100);
        for (std::size_t i = 0; i < probe().log_text->line_count(); ++i) {
            ADD_FAILURE() << probe().log_text->line(i);
        }
    }
    ASSERT_TRUE(probe().processor->is_running());
    EXPECT_EQ(probe().toggle_btn->text(), "STOP");
    std::this_thread::sleep_for(100ms);  // the resets of STOP arrive first
    synth.clear();
    ONDREL_REQUIRE_DELIVERY(translate_until_heard(), diagnosis());
    expect_only_translations();
}

}  // namespace
}  // namespace ondrel::test
