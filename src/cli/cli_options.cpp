#include "cli_options.hpp"

#include "messages.hpp"
#include "run_record.hpp"
#include "text.hpp"
#include "visible_text.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <optional>

namespace pelmora::cli {

namespace {

std::string jobs_help()
{
    return messages::help_jobs(RunOptions::kMaxJobs);
}

std::string record_help()
{
    return messages::help_record(kKeptRecords);
}

std::string_view jobs_value() noexcept
{
    return "N";
}

// A new option is one row here and one case in `set`; --help and the
// errors follow.
constexpr CliOption kOptions[] = {
    {OptionId::Events, "events", '\0', nullptr, messages::help_events},
    {OptionId::Jobs, "jobs", 'j', jobs_value, jobs_help},
    {OptionId::SkipIdentical, "skip-identical", '\0', nullptr, messages::help_skip_identical},
    {OptionId::Verify, "verify", '\0', nullptr, messages::help_verify},
    {OptionId::IncludeSystemFolders, "include-system-folders", '\0', nullptr, messages::help_include_system_folders},
    {OptionId::NoSpaceCheck, "no-space-check", '\0', nullptr, messages::help_no_space_check},
    {OptionId::DryRun, "dry-run", '\0', nullptr, messages::help_dry_run},
    {OptionId::Record, "record", '\0', messages::value_file, record_help},
    {OptionId::Undo, "undo", '\0', messages::value_record, messages::help_undo},
    {OptionId::Help, "help", 'h', nullptr, messages::help_help},
    {OptionId::Version, "version", 'V', nullptr, messages::help_version},
};

std::string long_form(const CliOption& option)
{
    return fmt::format("--{}", option.name);
}

// Finding the option meant.

/// ASCII lower case: option names are ASCII.
char lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// The options whose long name `typed` names: the one it spells out, else
/// every one it begins.
std::vector<const CliOption*> options_named(std::string_view typed)
{
    std::vector<const CliOption*> found;
    if (typed.empty()) {
        return found;
    }
    for (const CliOption& option : kOptions) {
        if (option.name == typed) {
            return {&option};
        }
        if (option.name.starts_with(typed)) {
            found.push_back(&option);
        }
    }
    return found;
}

/// The edits (a letter added, dropped, changed, or two side by side
/// swapped) that make `a` of `b`, letter case aside.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // Three rows of the table: two back for a swap.
    std::vector<std::size_t> before(b.size() + 1);
    std::vector<std::size_t> last(b.size() + 1);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        last[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

/// The long option that `typed` (a name without its dashes) comes near: a
/// slip or two of the keys in a long name, one in a short name.
std::optional<std::string> option_near(std::string_view typed)
{
    const CliOption* nearest = nullptr;
    std::size_t best = 0;
    for (const CliOption& option : kOptions) {
        const std::size_t distance = edit_distance(typed, option.name);
        const std::size_t allowed = option.name.size() >= 6 ? 2 : 1;
        if (distance <= allowed && (nearest == nullptr || distance < best)) {
            nearest = &option;
            best = distance;
        }
    }
    if (nearest == nullptr) {
        return std::nullopt;
    }
    return long_form(*nearest);
}

/// The option probably meant by a long name typed after one dash
/// ("-skip-identical"), or by a short one in the wrong case ("-v").
std::optional<std::string> meant_by_short(std::string_view cluster)
{
    if (cluster.size() > 1) {
        if (const auto named = options_named(cluster); named.size() == 1) {
            return long_form(*named.front());
        }
        return option_near(cluster);
    }
    const char letter = cluster.front();
    for (const CliOption& option : kOptions) {
        if (option.letter != '\0' && option.letter != letter && lower(option.letter) == lower(letter)) {
            return fmt::format("-{}", option.letter);
        }
    }
    return std::nullopt;
}

// Reading the arguments.

/// The number N of "--jobs N": whole, and as many copies at once as a run
/// takes; nothing otherwise.
std::optional<std::size_t> jobs_from(std::string_view text)
{
    std::size_t jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (error != std::errc{} || end != text.data() + text.size() || !RunOptions::jobs_allowed(jobs)) {
        return std::nullopt;
    }
    return jobs;
}

class Reader {
public:
    explicit Reader(const std::vector<std::string>& args) : args_(args) {}

    ParsedArguments read() &&
    {
        bool options_ended = false;
        while (next_ < args_.size() && !done_) {
            const std::string& arg = args_[next_++];
            if (options_ended || arg == "-" || !arg.starts_with('-')) {
                operand(arg);
            } else if (arg == "--") {
                options_ended = true;
            } else if (arg.starts_with("--")) {
                long_option(arg);
            } else {
                short_options(arg);
            }
        }
        if (!done_) {
            finish();
        }
        return std::move(parsed_);
    }

private:
    void operand(const std::string& arg)
    {
        operands_.push_back(arg);
        note_not_undo(arg);
    }

    void long_option(const std::string& arg)
    {
        const std::size_t equals = arg.find('=');
        const std::string_view typed =
            std::string_view(arg).substr(2, equals == std::string::npos ? equals : equals - 2);
        const std::vector<const CliOption*> named = options_named(typed);
        if (named.empty()) {
            // "--=x" names no option at all: it is shown whole.
            fail(messages::unknown_option(typed.empty() ? arg : fmt::format("--{}", typed)), option_near(typed));
            return;
        }
        if (named.size() > 1) {
            std::vector<std::string> forms;
            forms.reserve(named.size());
            for (const CliOption* option : named) {
                forms.push_back(long_form(*option));
            }
            fail(messages::ambiguous_option(fmt::format("--{}", typed), forms));
            return;
        }
        const CliOption& option = *named.front();
        const std::string shown = long_form(option);
        if (equals != std::string::npos) {
            if (option.value == nullptr) {
                fail(messages::option_takes_no_value(shown, arg));
                return;
            }
            set(option, shown, arg.substr(equals + 1), arg);
        } else {
            given(option, shown, arg);
        }
    }

    /// "-h", "-V", "-j4", "-j 4", and letters together ("-hV").
    void short_options(const std::string& arg)
    {
        for (std::size_t i = 1; i < arg.size() && !done_; ++i) {
            const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                             [letter = arg[i]](const CliOption& row) { return row.letter == letter; });
            const std::string shown = fmt::format("-{}", arg[i]);
            if (option == std::end(kOptions)) {
                fail(messages::unknown_option(shown), meant_by_short(std::string_view(arg).substr(1)));
                return;
            }
            if (option->value != nullptr && i + 1 < arg.size()) {
                set(*option, shown, arg.substr(i + 1), arg);
                break;
            }
            given(*option, shown, arg);
            if (option->value != nullptr) {
                break;
            }
        }
        // "-jobs" read as "-j obs": the long option was meant.
        if (done_ && parsed_.action == Action::Usage && parsed_.suggestion.empty() && arg.size() > 2) {
            parsed_.suggestion = meant_by_short(std::string_view(arg).substr(1)).value_or("");
        }
    }

    /// An option without "=VALUE": its value, if it takes one, is the
    /// next argument, whatever it holds.
    void given(const CliOption& option, const std::string& shown, const std::string& arg)
    {
        if (option.value == nullptr) {
            set(option, shown, {}, arg);
        } else if (next_ < args_.size()) {
            set(option, shown, args_[next_++], arg);
        } else {
            fail(messages::option_needs_value(shown));
        }
    }

    void set(const CliOption& option, const std::string& shown, std::string value, const std::string& arg)
    {
        Options& options = parsed_.options;
        if (option.id != OptionId::Undo) {
            note_not_undo(arg);
        }
        switch (option.id) {
        case OptionId::Events: options.events = true; return;
        case OptionId::SkipIdentical: options.run.skip_identical = true; return;
        case OptionId::Verify: options.run.verify = true; return;
        case OptionId::IncludeSystemFolders: options.run.scan_system_folders = true; return;
        case OptionId::NoSpaceCheck: options.no_space_check = true; return;
        case OptionId::DryRun: options.run.plan = true; return;
        case OptionId::Help: end(Action::Help); return;
        case OptionId::Version: end(Action::Version); return;
        case OptionId::Jobs:
            if (const std::optional<std::size_t> jobs = jobs_from(value)) {
                options.run.jobs = *jobs;
            } else {
                fail(messages::jobs_out_of_range(shown, RunOptions::kMaxJobs, value));
            }
            return;
        case OptionId::Record:
        case OptionId::Undo:
            if (value.empty()) {
                fail(messages::option_value_empty(shown));
            } else {
                (option.id == OptionId::Record ? options.record : options.undo) = std::move(value);
            }
            return;
        }
    }

    /// An undo takes its record alone: the first argument it cannot take.
    void note_not_undo(const std::string& arg)
    {
        if (not_undo_.empty()) {
            not_undo_ = arg;
        }
    }

    void finish()
    {
        if (!parsed_.options.undo.empty()) {
            if (!not_undo_.empty()) {
                fail(messages::undo_takes_no_other(not_undo_));
                return;
            }
            parsed_.action = Action::Undo;
        } else if (operands_.empty()) {
            fail(std::string(messages::folders_not_given()));
        } else if (operands_.size() == 1) {
            fail(messages::output_folder_not_named(operands_[0]));
        } else if (operands_.size() > 2) {
            fail(messages::too_many_arguments(operands_[2]));
        } else {
            parsed_.action = Action::Run;
            parsed_.options.input = operands_[0];
            parsed_.options.output = operands_[1];
        }
    }

    void end(Action action)
    {
        parsed_ = ParsedArguments{.action = action};
        done_ = true;
    }

    void fail(std::string error, std::optional<std::string> suggestion = std::nullopt)
    {
        parsed_ = ParsedArguments{
            .action = Action::Usage, .error = std::move(error), .suggestion = std::move(suggestion).value_or("")};
        done_ = true;
    }

    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
    bool done_ = false;
    ParsedArguments parsed_;
    std::vector<std::string> operands_;
    std::string not_undo_;
};

// Writing --help.

constexpr std::size_t kHelpWidth = 80;
/// Where the descriptions of the options begin.
constexpr std::size_t kOptionColumn = 24;
/// Where the descriptions of the exit statuses begin.
constexpr std::size_t kStatusColumn = 7;

/// `text` broken at its spaces into lines that fit from `column` to the
/// width of --help, after `first` (which fills the columns before it, or
/// takes a line of its own when it is too long for them); every line ends
/// in a line break.
std::string hanging(std::string_view first, std::string_view text, std::size_t column)
{
    std::string out(first);
    std::size_t used = text::display_width(first);
    if (used > 0 && used + 2 > column) {
        out += '\n';
        used = 0;
    }
    bool line_empty = true;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t space = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, space - start);
        start = space + 1;
        const std::size_t width = text::display_width(word);
        if (!line_empty && used + 1 + width > kHelpWidth) {
            out += '\n';
            used = 0;
            line_empty = true;
        }
        if (line_empty) {
            out.append(column - used, ' ');
            used = column;
        } else {
            out += ' ';
            ++used;
        }
        out += word;
        used += width;
        line_empty = false;
    }
    out += '\n';
    return out;
}

/// "  -j, --jobs=N" or "      --events", as GNU programs list options.
std::string option_term(const CliOption& option)
{
    std::string term = option.letter != '\0' ? fmt::format("  -{}, ", option.letter) : std::string(6, ' ');
    term += long_form(option);
    if (option.value != nullptr) {
        term += fmt::format("={}", option.value());
    }
    return term;
}

} // namespace

std::span<const CliOption> option_table() noexcept
{
    return kOptions;
}

ParsedArguments parse_arguments(const std::vector<std::string>& args)
{
    return Reader(args).read();
}

std::string help_text()
{
    std::string help = fmt::format("{}\n", messages::cli_usage());
    help += hanging({}, messages::cli_description(), 0);
    help += '\n';
    help += hanging({}, messages::cli_values_note(), 0);
    for (const CliOption& option : kOptions) {
        help += hanging(option_term(option), option.help(), kOptionColumn);
    }
    help += hanging("      --", messages::help_end_of_options(), kOptionColumn);
    help += fmt::format("\n{}\n", messages::exit_status_heading());
    for (const messages::HelpRow& row : messages::cli_exit_statuses()) {
        help += hanging(fmt::format("  {}", row.term), row.text, kStatusColumn);
    }
    help += '\n';
    help += messages::help_footer();
    return help;
}

std::string usage_error_text(const ParsedArguments& parsed)
{
    std::string text = fmt::format("pelmora-cli: {}\n", visible_text(parsed.error));
    if (!parsed.suggestion.empty()) {
        text += fmt::format("{}\n", messages::did_you_mean(parsed.suggestion));
    }
    text += fmt::format("{}\n", messages::see_help());
    return text;
}

} // namespace pelmora::cli
