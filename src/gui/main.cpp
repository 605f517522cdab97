// The window's start-up: pelmora.

#include "display_check.hpp"
#include "gui.hpp"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace pelmora;
    // Qt aborts when it cannot reach a display; say what to do instead.
    if (const auto message = missing_display_message()) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    prepare_application(app);
    AppGUI gui;
    gui.show();
    return finish_after_event_loop(gui, QApplication::exec());
}
