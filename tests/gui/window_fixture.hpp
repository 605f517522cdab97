#pragma once
// A main window with fake dialogs, and ways to let its event loop run.

#include "fake_dialogs.hpp"
#include "gui.hpp"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelmora::testing {

class WindowTest : public ::testing::Test {
protected:
    using Factory = std::function<std::unique_ptr<AppGUI>(QWidget*, std::shared_ptr<Dialogs>)>;
    /// Builds the window with `make`, a plain `AppGUI` unless told otherwise.
    explicit WindowTest(const Factory& make = {});
    ~WindowTest() override;

    /// Runs the event loop until `done` holds or `timeout` has passed;
    /// returns whether `done` held.
    static bool run_until(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// Runs the event loop for `duration`.
    static void run_for(std::chrono::milliseconds duration);

    /// Runs the event loop until the window has shown its summary dialog.
    bool run_until_summary();

    /// The ten texts of the window, in the order in which it creates them.
    [[nodiscard]] std::vector<QString> texts() const;
    /// The enabled states of entries and buttons: input entry, input browse,
    /// output entry, output browse, start, cancel, open output.
    [[nodiscard]] std::vector<bool> enabled_states() const;

    /// The log view's lines (without the empty line after the last break).
    [[nodiscard]] std::vector<QString> log_lines() const;

    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    QWidget root;
    std::unique_ptr<AppGUI> gui;
};

inline const std::vector<bool> IDLE_STATES{true, true, true, true, true, false, true};
inline const std::vector<bool> RUNNING_STATES{false, false, false, false, false, true, true};

QString qstr(const std::string& utf8);

} // namespace pelmora::testing
