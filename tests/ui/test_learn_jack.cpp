// Learning end to end over real RtMidi ports on the JACK server: a virtual
// controller teaches the window a conditional rule, and a virtual synth
// records what the engine then sends with it, before and after STOP and GO!.
#include "support/jack_support.h"
#include "support/temp_dir.h"
#include "ui/learn_dialog.h"
#include "ui/midi_translator_app.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

LearnDialog* open_learn_dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<LearnDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

QString channel_line(const LearnDialog* dialog) {
    return dialog->chan_label != nullptr ? dialog->chan_label->text() : QString();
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

    std::string listed(const std::vector<std::string>& names, const std::string& part) {
        auto name = find_port_name(names, part);
        EXPECT_TRUE(name.has_value()) << part << " is not listed";
        return name.value_or(part);
    }

    // Holds the modifier and moves the control until the synth hears the
    // translation: JACK makes a new connection live a cycle or more after it
    // is made, so the first messages may find none.
    bool translate_until_heard() {
        for (int i = 0; i < 250; ++i) {
            controller.send(MidiMessage::note_on(0, 36, 100));
            controller.send(MidiMessage::control_change(0, 20, 65));
            if (synth.wait_for(1, 20ms)) {
                return true;
            }
        }
        return false;
    }

    // Everything the synth heard is the translated control: neither the
    // modifier nor the untranslated control. Late resets of a STOP are no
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
                EXPECT_EQ(message, MidiMessage::control_change(0, 36, 65)) << message.text();
            }
        }
    }

    TempDir dir{true};
    VirtualController controller{"learn-ctrl"};
    VirtualSynth synth{"learn-synth"};
    std::shared_ptr<MidiBackend> backend;
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<MidiTranslatorApp> app;
};

TEST_F(LearnJackTest, LearnedConditionalRuleTranslatesLiveAndAfterRestart) {
    backend = make_rtmidi_backend(unique_name("ondrel-learn-test"));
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

    // Drives the dialog while _start_learn waits for it to close.
    bool learned = false;
    QTimer::singleShot(0, [&] {
        LearnDialog* dialog = open_learn_dialog();
        if (dialog == nullptr) {
            return;
        }
        dialog->source_combo->setCurrentText(QStringLiteral("Shift (Modifier)"));
        dialog->_start_combined();
        // The modifier is pressed until the first press gets through; repeats
        // that follow are the modifier's own and are ignored.
        const bool modifier = QTest::qWaitFor(
            [&] {
                controller.send(MidiMessage::note_on(0, 36, 100));
                return channel_line(dialog) == QStringLiteral("Detected on Channel 0");
            },
            10000);
        if (modifier &&
            QTest::qWaitFor(
                [&] { return title(dialog) == QStringLiteral("STEP 2: ASSIGN CONTROL"); }, 5000)) {
            controller.send(MidiMessage::control_change(0, 20, 1));
            learned = QTest::qWaitFor([&] { return app->config["rules"].size() == 1; }, 5000);
        }
        dialog->close();
    });
    app->_start_learn();
    EXPECT_TRUE(warnings.empty());
    ASSERT_TRUE(learned);
    const Json expected = Json::parse(R"({"type":"conditional","data":{
        "modifier":{"type":"note","chan":0,"num":36},"input":{"type":"cc","chan":0,"num":20},
        "output":{"type":"cc","chan":0,"num":36},"chan_source":"modifier","mode":"pass"}})");
    EXPECT_EQ(app->config["rules"][0].dump(), expected.dump());
    ASSERT_TRUE(app->processor->is_running());
    EXPECT_EQ(app->toggle_btn->text(), "GO!");

    // The running engine took the rule at once: no GO! needed.
    synth.clear();
    ASSERT_TRUE(translate_until_heard());
    expect_only_translations();

    // STOP (the engine runs, so the press stops it) and GO!.
    app->toggle_translation();
    ASSERT_FALSE(app->processor->is_running());
    app->toggle_translation();
    ASSERT_TRUE(app->processor->is_running());
    EXPECT_EQ(app->toggle_btn->text(), "STOP");
    std::this_thread::sleep_for(100ms);  // the resets of STOP arrive first
    synth.clear();
    ASSERT_TRUE(translate_until_heard());
    expect_only_translations();
}

}  // namespace
}  // namespace ondrel::test
