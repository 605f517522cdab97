// The window's start-up: pelmora.

#include "config.hpp"
#include "display_check.hpp"
#include "gui.hpp"
#include "messages.hpp"
#include "program_text.hpp"
#include "running_mark.hpp"
#include "std_streams.hpp"

#include <QApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

/// The exit status of --help or --version, answered without the window
/// and so with or without a display; nothing when neither was asked. The
/// other arguments are Qt's own ("-platform", "-style").
std::optional<int> answer_command_line(int argc, char** argv)
{
    using namespace pelmora;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string text;
        if (arg == "--") {
            break;
        }
        if (arg == "--help" || arg == "-h") {
            text = messages::window_help();
        } else if (arg == "--version" || arg == "-V") {
            text = messages::version_text("pelmora");
        } else {
            continue;
        }
        if (const std::error_code ec = platform::show_program_text(text, APP_TITLE)) {
            std::fprintf(stderr, "pelmora: %s\n", messages::output_not_written(messages::failure_cause(ec)).c_str());
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: a closed standard stream would hand its
    // number to a copy, and Qt's messages would be written into it.
    pelmora::platform::open_missing_standard_streams();
    // Held until the program ends: the installer and uninstaller wait for it.
    pelmora::platform::mark_running();
    using namespace pelmora;
    if (const std::optional<int> status = answer_command_line(argc, argv)) {
        return *status;
    }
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
