#pragma once
// pelmora-cli's command line, read as GNU programs read theirs
// (getopt_long): its options in one table that the parser and --help both
// read; a long option by any prefix that names it alone; `-j N`, `-h`,
// `-V`; options and folders in any order, "--" ending the options; and for
// wrong arguments an error that says what is wrong.

#include "run_request.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::cli {

struct Options {
    bool events = false; ///< JSON Lines instead of log lines and a summary
    /// --jobs, --skip-identical, --verify, --include-system-folders and
    /// --dry-run (`RunOptions::plan`)
    RunOptions run;
    /// --no-space-check: a run whose copies would not fit on the output
    /// drive goes on (and stops when the drive is full) instead of being
    /// refused.
    bool no_space_check = false;
    std::string input;  ///< as typed
    std::string output; ///< as typed
    /// Where the run's record goes; empty: a new file in the user's
    /// folder of records (`platform::run_records_folder`).
    std::string record;
    std::string undo; ///< the record of the run to undo (`Action::Undo`)
};

enum class Action { Run, Undo, Help, Version, Usage };

struct ParsedArguments {
    Action action = Action::Usage;
    Options options{};
    /// With `Action::Usage`: what is wrong (`messages`), and the option
    /// that was probably meant where one typed comes near it ("--verify").
    std::string error{};
    std::string suggestion{};
};

enum class OptionId {
    Events,
    Jobs,
    SkipIdentical,
    Verify,
    IncludeSystemFolders,
    NoSpaceCheck,
    DryRun,
    Record,
    Undo,
    Help,
    Version
};

/// One option of pelmora-cli, as the parser reads it and --help lists it.
struct CliOption {
    OptionId id;
    std::string_view name; ///< the long form without its dashes
    char letter;           ///< the short form's letter; '\0': none
    /// What --help calls its value; nullptr: it takes none.
    std::string_view (*value)() noexcept;
    /// What it does, for --help.
    std::string (*help)();
};

/// Every option, in the order --help lists them.
std::span<const CliOption> option_table() noexcept;

/// Reads the arguments after the program name. An option that ends the
/// reading (--help, --version) is acted on where it stands: wrong
/// arguments before it are an error, after it they are not read.
ParsedArguments parse_arguments(const std::vector<std::string>& args);

/// The text of --help, in lines of at most 80 columns.
std::string help_text();

/// What goes to standard error for wrong arguments (`Action::Usage`): the
/// error after the program's name, the option meant if there is one, and
/// where to read more; names written as `visible_text` shows them.
std::string usage_error_text(const ParsedArguments& parsed);

} // namespace pelmora::cli
