// One whole copy run through the window, as the user would start it: the
// paths typed into the two fields, the start button's action, the pump
// showing every item, and the program ending once the summary would open.
// Timed from outside against pelmora-cli on the same tree.
//
//     window_run INPUT OUTPUT
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "gui.hpp"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

namespace {

using namespace pelmora;

/// The summary dialog would wait for a click; here it ends the event loop.
class QuitOnSummary final : public Dialogs {
public:
    std::optional<QString> choose_directory(QWidget*, const QString&) override { return std::nullopt; }
    void show_message(QWidget*, DialogKind, const QString& title, const QString&) override
    {
        last_title = title;
        QCoreApplication::quit();
    }
    QString last_title;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: window_run INPUT OUTPUT\n", stderr);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QWidget root;
    auto dialogs = std::make_shared<QuitOnSummary>();
    AppGUI gui(&root, dialogs);
    root.show();
    gui.input_path_var.set(std::string_view(argv[1]));
    gui.output_path_var.set(std::string_view(argv[2]));
    gui.start_copy();
    if (!dialogs->last_title.isEmpty()) {
        // The paths were refused before a run started.
        std::fprintf(stderr, "window_run: %s\n", dialogs->last_title.toStdString().c_str());
        return 2;
    }
    app.exec();
    std::printf("%s: %s\n", dialogs->last_title.toStdString().c_str(), gui.status_var.utf8().c_str());
    return finish_after_event_loop(gui, dialogs->last_title == QStringLiteral("작업 완료") ? 0 : 1);
}
