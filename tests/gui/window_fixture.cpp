#include "window_fixture.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QThread>

namespace pelmora::testing {

QString qstr(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

WindowTest::WindowTest(const Factory& make)
    : gui(make ? make(&root, dialogs) : std::make_unique<AppGUI>(&root, dialogs))
{
}

WindowTest::~WindowTest()
{
    // A run left going would post into a channel that outlives nothing.
    run_until([this] { return !gui->controller->is_running(); }, std::chrono::seconds(30));
}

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

bool WindowTest::run_until_summary()
{
    const std::size_t before = dialogs->messages.size();
    return run_until([&] { return dialogs->messages.size() > before; });
}

std::vector<QString> WindowTest::texts() const
{
    return {gui->input_path_var.get(),    gui->output_path_var.get(),      gui->search_count_var.get(),
            gui->success_count_var.get(), gui->rename_count_var.get(),     gui->skip_count_var.get(),
            gui->fail_count_var.get(),    gui->progress_percent_var.get(), gui->current_file_var.get(),
            gui->status_var.get()};
}

std::vector<bool> WindowTest::enabled_states() const
{
    return {gui->entry_input->isEnabled(),       gui->btn_browse_input->isEnabled(), gui->entry_output->isEnabled(),
            gui->btn_browse_output->isEnabled(), gui->btn_start->isEnabled(),        gui->btn_cancel->isEnabled(),
            gui->btn_open_output->isEnabled()};
}

std::vector<QString> WindowTest::log_lines() const
{
    std::vector<QString> lines;
    for (QTextBlock block = gui->log_text->document()->begin(); block.isValid(); block = block.next()) {
        lines.push_back(block.text());
    }
    if (!lines.empty() && lines.back().isEmpty()) {
        lines.pop_back();
    }
    return lines;
}

} // namespace pelmora::testing
