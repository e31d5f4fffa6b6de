// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the offscreen platform: a fresh temp folder as the
// working directory (config.json lives there, and the settings file that
// keeps the window's geometry and recent presets), in-memory ports, and
// scripted file dialogs and message boxes that record what they were shown.
// The window's state is reached through MidiTranslatorAppProbe.
#pragma once

#include "settings/store.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "ui/activity_log.h"
#include "ui/midi_translator_app.h"
#include "ui/multi_select_popup.h"
#include "window_probe.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace ondrel::test {

struct Shown {
    QString title;
    QString text;
};

class WindowTest : public ::testing::Test {
  protected:
    TempDir dir{true};
    std::shared_ptr<TestBackend> backend =
        std::make_shared<TestBackend>(std::vector<std::string>{"In A", "In B", "In C"},
                                      std::vector<std::string>{"Out A", "Out B", "Out C"});
    std::vector<Shown> warnings;
    std::vector<Shown> informations;
    std::vector<Shown> questions;   // every yes-or-no question asked
    std::deque<bool> confirm_answers;  // the answers, in order; yes when none is left
    std::deque<QString> open_answers;  // paths the open dialog gives, in order
    std::deque<QString> save_answers;
    int open_dialogs = 0;
    int save_dialogs = 0;

    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<MidiTranslatorApp> app;

    // Also between the cases of one test: the next window starts as on a
    // first run, with nothing remembered.
    void TearDown() override {
        close_app();
        std::filesystem::remove(settings_path());
    }

    // The window goes as at the end of a run, leaving what it remembers.
    void close_app() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<MultiSelectPopup*>(widget)) {
                widget->close();
            }
        }
        app.reset();
        root.reset();
        QCoreApplication::processEvents();
    }

    std::filesystem::path config_path() const { return dir / CONFIG_FILE; }
    std::filesystem::path settings_path() const { return dir / "ondrel.ini"; }

    void write_config(const Json& document) {
        TempDir::write_file(config_path(), document_text(document));
    }
    Json read_json(const std::filesystem::path& file) const {
        return Json::parse(TempDir::read_file(file));
    }
    Json saved_config() const { return read_json(config_path()); }

    AppServices services() {
        AppServices s;
        s.backend = backend;
        s.settings_file = QString::fromStdString(settings_path().string());
        s.open_file = [this](QWidget*) {
            ++open_dialogs;
            if (open_answers.empty())
                return QString();
            QString answer = open_answers.front();
            open_answers.pop_front();
            return answer;
        };
        s.save_file = [this](QWidget*) {
            ++save_dialogs;
            if (save_answers.empty())
                return QString();
            QString answer = save_answers.front();
            save_answers.pop_front();
            return answer;
        };
        s.warning = [this](QWidget*, const QString& title, const QString& text) {
            warnings.push_back({title, text});
        };
        s.information = [this](QWidget*, const QString& title, const QString& text) {
            informations.push_back({title, text});
        };
        s.confirm = [this](QWidget*, const QString& title, const QString& text) {
            questions.push_back({title, text});
            if (confirm_answers.empty()) {
                return true;
            }
            const bool answer = confirm_answers.front();
            confirm_answers.pop_front();
            return answer;
        };
        return s;
    }

    MidiTranslatorAppProbe make_app() {
        root = std::make_unique<QMainWindow>();
        app = std::make_unique<MidiTranslatorApp>(root.get(), services());
        return probe();
    }

    MidiTranslatorAppProbe make_app(const Json& document) {
        write_config(document);
        return make_app();
    }

    MidiTranslatorAppProbe probe() const { return MidiTranslatorAppProbe(*app); }

    // Runs the event loop until `done` holds or the time is up.
    template <class Predicate>
    bool pump_until(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeout.count())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // Lets the batch timer of the log run.
    void settle(int ms = 80) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    // The log lines without their "[HH:MM:SS] " stamps.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        const ActivityLog* log = probe().log_text;
        static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\] )");
        for (std::size_t i = 0; i < log->line_count(); ++i) {
            const std::string line = log->line(i);
            EXPECT_TRUE(std::regex_search(line, stamp)) << line;
            lines.push_back(line.size() >= 11 ? line.substr(11) : line);
        }
        return lines;
    }

    MultiSelectPopup* open_popup() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* popup = qobject_cast<MultiSelectPopup*>(widget);
                popup && popup->isVisible()) {
                return popup;
            }
        }
        return nullptr;
    }

    static Json document(std::vector<std::string> inputs, std::vector<std::string> outputs,
                         const std::string& mode = "Mix Mode", Json rules = Json::array()) {
        Json doc = Json::object();
        doc["version"] = "1.7.0";
        doc["input_ports"] = inputs;
        doc["output_ports"] = outputs;
        doc["translation_mode"] = mode;
        doc["rules"] = std::move(rules);
        return doc;
    }

    // A clone rule: CC 7 on channel 0 is re-sent as CC 70 on channel 1.
    static Json clone_rule(int in_num = 7, int out_num = 70) {
        Json rule = Json::object();
        rule["type"] = "clone";
        rule["data"] = Json::object();
        rule["data"]["input"] = Json{{"type", "cc"}, {"chan", 0}, {"num", in_num}};
        rule["data"]["outputs"] = Json::array({Json{{"chan", 1}, {"num", out_num}}});
        rule["data"]["mode"] = "pass";
        return rule;
    }
    // `count` clone rules: CC i on channel 0 re-sent as CC 100 + i.
    static Json clone_rules(int count) {
        Json rules = Json::array();
        for (int i = 0; i < count; ++i) {
            rules.push_back(clone_rule(i, 100 + i));
        }
        return rules;
    }
};

}  // namespace ondrel::test
