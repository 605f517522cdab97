/*
 * Drives a real AppGUI from test code on the test's own thread, with no QApplication::exec().
 * Since no event loop runs between calls, the window moves on only while run_until() or run_for()
 * processes events, so a test starts a run, pumps until a condition holds, then reads the widgets.
 * The constructor clears the stored settings before it builds the window, and the destructor pumps
 * until the run has ended before it destroys it.
 */
#include "window_fixture.hpp"

#include "elided_label.hpp"
#include "qt_paths.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTextBlock>
#include <QThread>

namespace pelmora::testing {

QString qstr(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

QString qpath(const std::filesystem::path& path)
{
    return QDir::toNativeSeparators(to_qstring(path));
}

// The default format is looked up on each call, so an earlier QSettings::setDefaultFormat()
// decides which store is opened. QSettings cannot be copied; the returned object is built directly
// in the caller.
QSettings window_settings()
{
    return QSettings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("Pelmora"),
                     QStringLiteral("Pelmora"));
}

WindowTest::WindowTest()
{
    // Each test starts without remembered folders.
    window_settings().clear();
    gui = std::make_unique<AppGUI>();
}

WindowTest::~WindowTest()
{
    // A run left going would post into a channel that outlives nothing.
    run_until([this] { return !gui->is_running(); }, std::chrono::seconds(30));
    gui.reset();
    // processEvents() outside an event loop leaves deleteLater() objects pending, so they are
    // flushed here before the next test begins.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The condition is tested before the clock, so one that already holds returns true without
// processing an event, even with a zero timeout. It runs again on every round and should be cheap.
bool WindowTest::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void WindowTest::run_for(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

void WindowTest::start(const std::string& input, const std::string& output)
{
    entry_input()->setText(qstr(input));
    entry_output()->setText(qstr(output));
    button("btn_start")->click();
}

std::vector<QString> WindowTest::texts() const
{
    return {entry_input()->text(),       entry_output()->text(),     label_text("search_count"),
            label_text("success_count"), label_text("rename_count"), label_text("skip_count"),
            label_text("fail_count"),    label_text("lbl_percent"),  find<ElidedLabel>("lbl_current_val")->full_text(),
            label_text("status_bar")};
}

// Tests compare this list as a whole with constants such as kIdleStates, so the order of the
// entries matters.
std::vector<bool> WindowTest::enabled_states() const
{
    return {entry_input()->isEnabled(),
            button("btn_browse_input")->isEnabled(),
            entry_output()->isEnabled(),
            button("btn_browse_output")->isEnabled(),
            button("btn_start")->isEnabled(),
            find<QCheckBox>("chk_skip_identical")->isEnabled(),
            find<QCheckBox>("chk_verify")->isEnabled(),
            find<QCheckBox>("chk_system_folders")->isEnabled(),
            button("btn_cancel")->isEnabled(),
            button("btn_open_output")->isEnabled()};
}

std::vector<QString> WindowTest::log_lines() const
{
    std::vector<QString> lines;
    for (QTextBlock block = log_view()->document()->begin(); block.isValid(); block = block.next()) {
        lines.push_back(block.text());
    }
    // A text document has at least one block, so an empty log gives no lines, and "a\nb\n" gives
    // two rather than three. Only one trailing blank is dropped.
    if (!lines.empty() && lines.back().isEmpty()) {
        lines.pop_back();
    }
    return lines;
}

QMessageBox* WindowTest::open_notice() const
{
    for (QMessageBox* box : gui->findChildren<QMessageBox*>(QStringLiteral("notice"))) {
        // A closed box stays a child of the window until its deferred deletion, so hidden ones are
        // passed over.
        if (box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

std::optional<ShownNotice> WindowTest::take_notice(std::chrono::milliseconds timeout)
{
    if (!run_until([this] { return open_notice() != nullptr; }, timeout)) {
        return std::nullopt;
    }
    QMessageBox* box = open_notice();
    // Everything is copied out before accept(), because the flush below may delete the box.
    ShownNotice shown{box->icon(), box->windowTitle(), box->text(), box->textFormat(), QString()};
    if (box->buttons().size() == 1) {
        shown.button = box->buttons().front()->text();
    } else if (const QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        shown.button = ok->text();
    }
    box->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shown;
}

} // namespace pelmora::testing
