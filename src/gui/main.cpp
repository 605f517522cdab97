// The window's start-up: pelmora.

#include "display_check.hpp"
#include "gui.hpp"
#include "running_mark.hpp"
#include "std_streams.hpp"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Before any file is opened: a closed standard stream would hand its
    // number to a copy, and Qt's messages would be written into it.
    pelmora::platform::open_missing_standard_streams();
    // Held until the program ends: the installer and uninstaller wait for it.
    pelmora::platform::mark_running();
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
