#pragma once
// A main window under test, its widgets found by name as a user finds them
// by sight, and ways to let its event loop run.

#include "gui.hpp"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelmora::testing {

/// What a message box showed.
struct ShownNotice {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QString button; ///< the caption of its only button, or of its OK button

    friend bool operator==(const ShownNotice&, const ShownNotice&) = default;
};

class WindowTest : public ::testing::Test {
public:
    WindowTest(const WindowTest&) = delete;
    WindowTest& operator=(const WindowTest&) = delete;

protected:
    WindowTest();
    ~WindowTest() override;

    /// Runs the event loop until `done` holds or `timeout` has passed;
    /// returns whether `done` held.
    static bool run_until(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// Runs the event loop for `duration`.
    static void run_for(std::chrono::milliseconds duration);

    template <class Widget>
    [[nodiscard]] Widget* find(const char* name) const
    {
        auto* widget = gui->findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    [[nodiscard]] QLineEdit* entry_input() const { return find<QLineEdit>("entry_input"); }
    [[nodiscard]] QLineEdit* entry_output() const { return find<QLineEdit>("entry_output"); }
    [[nodiscard]] QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    [[nodiscard]] QPlainTextEdit* log_view() const { return find<QPlainTextEdit>("log_text"); }
    [[nodiscard]] QProgressBar* progress_bar() const { return find<QProgressBar>("progress_bar"); }
    [[nodiscard]] QString label_text(const char* name) const { return find<QLabel>(name)->text(); }

    /// Types the two folders and presses "복사 시작".
    void start(const std::string& input, const std::string& output);

    /// The texts the window shows: input, output, the five counters, the
    /// percentage, the current file (whole) and the status.
    [[nodiscard]] std::vector<QString> texts() const;
    /// The enabled states of entries and buttons: input entry, input browse,
    /// output entry, output browse, start, "같은 파일은 건너뛰기", cancel, open output.
    [[nodiscard]] std::vector<bool> enabled_states() const;
    /// The log view's lines (without the empty line after the last break).
    [[nodiscard]] std::vector<QString> log_lines() const;

    /// The message box open now, or null.
    [[nodiscard]] QMessageBox* open_notice() const;
    /// Runs the event loop until a message box opens, reads it and closes
    /// it; nothing when none opened.
    std::optional<ShownNotice> take_notice(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::unique_ptr<AppGUI> gui;
};

/// Stands in for the desktop shell and remembers what it was asked to open.
class ShellSpy : public QObject {
    Q_OBJECT
public:
    ShellSpy() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~ShellSpy() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    ShellSpy(const ShellSpy&) = delete;
    ShellSpy& operator=(const ShellSpy&) = delete;

    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

inline const std::vector<bool> kIdleStates{true, true, true, true, true, true, true, true, false, true};
inline const std::vector<bool> kRunningStates{false, false, false, false, false, false, false, false, true, true};

QString qstr(const std::string& utf8);
/// A path as the window shows it: the system's own separators.
QString qpath(const std::filesystem::path& path);
/// Where the window keeps its settings (the tests point it at a scratch file).
QSettings window_settings();

} // namespace pelmora::testing
