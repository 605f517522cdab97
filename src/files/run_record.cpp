/*
 * Writes the record of a run as one JSON object per line, and reads it back for an undo, which
 * adds lines of its own. While writing, a set `folder_` marks the time between `started` and
 * `ended`; outside it no line for a file is written, and a failure kept in `failure_` silences the
 * rest. While reading, `LineReader` cuts the file into lines and `RecordReading` pairs each intent
 * with the later line of the same source; what stays unpaired becomes a copy without a name.
 * `OpenedRecord` keeps the file open and remembers whether its last line was whole, which the
 * undo's first line depends on.
 */
#include "run_record.hpp"

#include "copier.hpp"
#include "messages.hpp"
#include "own_file.hpp"
#include "text.hpp"
#include "version.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

/// 2: the output folder's identity in the first line, a line per copy
/// about to be named, the undo's line per file it moved.
constexpr int kFormat = 2;
// `new_record_path` gives this ending and `prune_records` deletes only files that have it, so the
// two must stay in step.
constexpr std::string_view kExtension = ".jsonl";

std::string now_utc(std::string_view format)
{
    // The format is known only at run time, so a mistake in it throws here instead of failing to
    // compile.
    return fmt::format(fmt::runtime(format), fmt::gmtime(std::time(nullptr)));
}

std::string iso_now()
{
    return now_utc("{:%Y-%m-%dT%H:%M:%SZ}");
}

Json time_json(const platform::FileTime& time)
{
    // Whole numbers in a fixed order, read back by position in `time_from`; a fractional number of
    // seconds could lose nanoseconds.
    return Json::array({time.seconds, time.nanoseconds});
}

platform::FileTime time_from(const Json& json)
{
    return {json.at(0).get<std::int64_t>(), json.at(1).get<std::int64_t>()};
}

Json path_value(const fs::path& path)
{
    const std::string text = platform::to_utf8(path.native());
    // A JSON string must be Unicode, but a file name need not be. Other names are kept byte for
    // byte as hex: the bytes 66 and ff become {"bytes": "66ff"}, which `path_from_value` turns
    // back into the same path.
    if (text::is_valid_utf8(text)) {
        return text;
    }
    std::string hex;
    for (const char c : text) {
        hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    }
    return Json{{"bytes", hex}};
}

fs::path path_from_value(const Json& json)
{
    if (json.is_string()) {
        return platform::path_from_utf8(json.get<std::string>());
    }
    const std::string hex = json.at("bytes").get<std::string>();
    // Without this test a last digit standing alone would pass for a byte: "abc" would give ab and
    // 0c.
    if (hex.size() % 2 != 0) {
        throw RecordError("odd number of hex digits");
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return platform::path_from_utf8(bytes);
}

Json stats_json(const CopyStats& stats)
{
    return Json{{"search_count", stats.search_count}, {"success_count", stats.success_count},
                {"rename_count", stats.rename_count}, {"skip_count", stats.skip_count},
                {"fail_count", stats.fail_count},     {"total_size", stats.total_size}};
}

// Indent -1 keeps the value on one line, and line breaks inside strings are escaped, so one dumped
// object is exactly one line of the record.
std::string dumped(const Json& json)
{
    // Messages may quote names that are no UTF-8; paths never get here so.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string path_json(const fs::path& path)
{
    return dumped(path_value(path));
}

fs::path path_from_json(std::string_view json)
{
    try {
        // Broken JSON, a value of the wrong type and bad hex throw different exceptions; callers
        // see only `RecordError`.
        return path_from_value(Json::parse(json));
    } catch (const std::exception& e) {
        throw RecordError(e.what());
    }
}

RunRecorder::RunRecorder(fs::path file, platform::OpenFile out, bool keep_empty)
    : file_(std::move(file)), out_(std::move(out)), keep_empty_(keep_empty)
{
}

RunRecorder::~RunRecorder()
{
    // A recorder dropped before `started` leaves no file behind. After `ended` has removed the
    // file this does nothing, as `remove` acts only on an open one.
    if (!started_) {
        remove();
    }
}

std::shared_ptr<RunRecorder> RunRecorder::create(const fs::path& file, std::error_code& ec)
{
    platform::OpenFile out = platform::create_own_file(file, ec);
    if (ec) {
        return nullptr;
    }
    // `true` keeps the file even when the run comes to nothing, unlike a record in the records
    // folder, which `ended` then removes.
    return std::shared_ptr<RunRecorder>(new RunRecorder(file, std::move(out), true));
}

std::shared_ptr<RunRecorder> RunRecorder::in_records_folder(const fs::path& folder, std::error_code& ec)
{
    if (folder.empty()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return nullptr;
    }
    platform::make_own_folders(folder, ec);
    if (ec) {
        return nullptr;
    }
    const fs::path file = new_record_path(folder);
    platform::OpenFile out = platform::create_own_file(file, ec);
    if (ec) {
        return nullptr;
    }
    std::shared_ptr<RunRecorder> recorder(new RunRecorder(file, std::move(out), false));
    // Set only for the records folder: a record created at a path of the caller's choice never
    // causes its neighbours to be pruned.
    recorder->prune_ = true;
    return recorder;
}

void RunRecorder::write_text(const std::string& text) noexcept
{
    // After a failed write nothing more is added, so no later line can follow a gap or be glued to
    // half a line.
    if (!out_.is_open() || !failure_.empty()) {
        return;
    }
    // Handed to the system at once: a line written outlives the program,
    // and the files it names are on the disk already.
    std::error_code ec;
    platform::write_whole(out_, text, ec);
    if (ec) {
        failure_ = messages::failure_cause(ec);
    }
}

void RunRecorder::remove() noexcept
{
    if (out_.is_open()) {
        // The removal is given the open file along with its path, so the file is closed only
        // afterwards.
        platform::remove_own_file(file_, out_);
        out_.close_quietly();
    }
}

void RunRecorder::started(const Start& start) noexcept
{
    try {
        // Only the address is kept: the caller's folder must live until `ended`, because `copied`
        // looks up files through it.
        folder_ = &start.folder;
        // Set before the header is written, so the destructor leaves the file in place even if the
        // header fails.
        started_ = true;
        const Json options{{"skip_identical", start.skip_identical}, {"verify", start.verify}, {"jobs", start.jobs}};
        Json header{{"kind", "run"},
                    {"format", kFormat},
                    {"program", fmt::format("pelmora {}", kVersion)},
                    {"input", path_value(start.input)},
                    {"output", path_value(start.output)},
                    {"output_created", start.output_created}};
        // The folder's identity, and within it the birth time, are left out where the system gives
        // none. `read_header` takes both as optional.
        if (const std::optional<platform::FolderStamp> stamp = platform::folder_stamp(start.folder)) {
            header["output_folder"] = Json{{"file", stamp->file}};
            if (stamp->birth) {
                header["output_folder"]["birth"] = time_json(*stamp->birth);
            }
        }
        header["options"] = options;
        header["started"] = iso_now();
        write_line(dumped(header));
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

void RunRecorder::naming(const std::vector<Waiting>& copies) noexcept
{
    if (folder_ == nullptr || copies.empty()) {
        return;
    }
    try {
        // One write for the batch: a killed run leaves these lines whole,
        // or the last one cut short.
        std::string lines;
        for (const Waiting& copy : copies) {
            // The name is the source's own, since a rename is known only once the copy is named;
            // the `file` line gives the final one. The identity has no device here, only the
            // file's number.
            lines += dumped(Json{{"kind", "intent"},
                                 {"source", path_value(copy.source)},
                                 {"name", path_value(copy.source.filename())},
                                 {"size", copy.stamp.size},
                                 {"modified", time_json(copy.stamp.modification_time)},
                                 {"file", copy.stamp.identity.file}});
            lines += '\n';
        }
        write_text(lines);
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

void RunRecorder::copied(const fs::path& source, const TargetChoice& choice, std::uint64_t size) noexcept
{
    if (folder_ == nullptr) {
        return;
    }
    try {
        // Copied and skipped files count, failed ones do not. `ended` uses this number to tell
        // whether the record is worth keeping.
        ++files_;
        ++copies_;
        const PathString name = choice.target_path.filename().native();
        Json line{{"kind", "file"},
                  {"outcome", choice.is_renamed ? "renamed" : "copied"},
                  {"source", path_value(source)},
                  {"name", path_value(choice.target_path.filename())},
                  {"size", size}};
        // Looked up after the naming, so size, times and identity describe the file as it now
        // stands under its final name. If the lookup fails the line keeps the size passed in and
        // has no identity, which `copy_stamp` accepts.
        if (const std::optional<platform::FileStamp> stamp = platform::stamp_of(*folder_, name)) {
            line["size"] = stamp->size;
            line["modified"] = time_json(stamp->modification_time);
            line["changed"] = time_json(stamp->change_time);
            line["identity"] = Json{{"device", stamp->identity.device}, {"file", stamp->identity.file}};
        }
        write_line(dumped(line));
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

void RunRecorder::skipped(const fs::path& source, PathView same_as) noexcept
{
    if (folder_ == nullptr) {
        return;
    }
    try {
        ++files_;
        write_line(dumped(Json{{"kind", "file"},
                               {"outcome", "skipped"},
                               {"source", path_value(source)},
                               {"same_as", path_value(fs::path(PathString(same_as)))}}));
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

void RunRecorder::failed(const fs::path& source, std::string_view failure) noexcept
{
    if (folder_ == nullptr) {
        return;
    }
    try {
        // A failed file gets its line but leaves `files_` alone: a run with nothing but failures
        // leaves no record in the records folder.
        write_line(dumped(Json{
            {"kind", "file"}, {"outcome", "failed"}, {"source", path_value(source)}, {"error", std::string(failure)}}));
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

void RunRecorder::ended(const CompleteEvent& complete) noexcept
{
    if (folder_ == nullptr) {
        // `folder_` is also null after a first `ended`, and that record must stay; only one that
        // never started is removed.
        if (!started_) {
            // The run ended before it held its output folder.
            remove();
        }
        return;
    }
    // Cleared before the last line is written, so late calls add nothing after it and the caller's
    // folder is no longer touched.
    folder_ = nullptr;
    try {
        write_line(dumped(Json{{"kind", "end"},
                               {"ended", iso_now()},
                               {"cancelled", complete.is_cancelled},
                               {"run_error", complete.run_error},
                               {"stats", stats_json(complete.stats)}}));
        // After a failed write the file stays even when it lists nothing, so what did get written
        // can still be looked at.
        if (files_ == 0 && !keep_empty_ && failure_.empty()) {
            remove();
        } else {
            // To the disk with the copies it lists.
            std::error_code ignored;
            platform::flush_file(out_, ignored);
            out_.close_quietly();
        }
        // Runs after this record is complete, which therefore counts among those kept. A run whose
        // own record failed deletes no older ones.
        if (prune_ && failure_.empty()) {
            prune_records(file_.parent_path(), kKeptRecords);
        }
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

namespace {

/// The lines of an open record, each read whole or refused as too long.
class LineReader {
public:
    // Holds a reference, so the open file must outlive the reader.
    explicit LineReader(const platform::OpenFile& file) : file_(file) {}

    /// The next line without its line break; false at the end. `whole`
    /// tells whether it ended in a line break.
    bool next(std::string& line, bool& whole)
    {
        // Takes lines from the buffer and reads on only when no line break is left in it. The text
        // "ab\ncd" gives "ab" as whole, then "cd" as not whole, then false.
        for (;;) {
            const std::size_t end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                line.assign(buffer_, start_, end - start_);
                start_ = end + 1;
                whole = true;
                return check(line);
            }
            // Tested before each further read, so a file without line breaks cannot fill the
            // memory: the buffer stays within the limit for a line plus one chunk.
            if (buffer_.size() - start_ > kMaxRecordLine) {
                throw_too_long();
            }
            if (!read_more()) {
                line.assign(buffer_, start_);
                start_ = buffer_.size();
                whole = false;
                // Nothing left after the last line break is the end of the file, not one more
                // empty line.
                return !line.empty() && check(line);
            }
        }
    }

    [[nodiscard]] std::size_t number() const noexcept { return number_; }

private:
    bool check(const std::string& line)
    {
        ++number_;
        if (line.size() > kMaxRecordLine) {
            throw_too_long();
        }
        return true;
    }

    [[noreturn]] void throw_too_long() const { throw RecordError(messages::record_line_too_long(number_ + 1)); }

    bool read_more()
    {
        // Drops the lines already handed out and keeps the unfinished one at the front. The buffer
        // grows by a chunk and is then cut to what was read: 10 bytes kept and 300 read leave 310,
        // so no filler bytes reach the parser.
        buffer_.erase(0, start_);
        start_ = 0;
        const std::size_t had = buffer_.size();
        buffer_.resize(had + kChunk);
        std::error_code ec;
        const std::size_t read = platform::read_at(file_, offset_, buffer_.data() + had, kChunk, ec);
        buffer_.resize(had + read);
        if (ec) {
            throw RecordError(messages::failure_cause(ec));
        }
        offset_ += read;
        return read != 0;
    }

    static constexpr std::size_t kChunk = std::size_t{64} << 10;
    const platform::OpenFile& file_;
    std::uint64_t offset_ = 0;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t number_ = 0;
};

/// A name in a record that leads elsewhere than into the output folder:
/// the record is not the run's.
class ForeignName : public RecordError {
public:
    using RecordError::RecordError;
};

/// A name of the output folder as a line gives it: one name alone.
PathString name_from(const Json& json, std::size_t line)
{
    PathString name = path_from_value(json).native();
    // `ForeignName` rather than a plain `RecordError`, so that `open_run_record` reports the
    // record as refused and not as unreadable.
    if (!platform::is_plain_name(name)) {
        throw ForeignName(messages::record_bad_name(line, display_text(fs::path(name))));
    }
    return name;
}

platform::FileStamp copy_stamp(const Json& line)
{
    platform::FileStamp stamp;
    stamp.size = line.at("size").get<std::uint64_t>();
    // A line without an identity gives a stamp with the size alone. Where there is one, both times
    // must be present too, or `at` throws and the line counts as bad.
    if (line.contains("identity")) {
        stamp.identity = {line["identity"].at("device").get<std::uint64_t>(),
                          line["identity"].at("file").get<std::uint64_t>()};
        stamp.modification_time = time_from(line.at("modified"));
        stamp.change_time = time_from(line.at("changed"));
        stamp.is_regular = true;
    }
    return stamp;
}

/// What the lines of a record come to, as they are read one by one.
class RecordReading {
public:
    void read(const Json& line, std::size_t number)
    {
        // A missing field or one of another type throws a JSON exception, which `open_run_record`
        // turns into a bad line with its number.
        const std::string kind = line.at("kind").get<std::string>();
        if (kind == "run") {
            read_header(line);
        } else if (!has_header_) {
            throw RecordError(std::string(messages::record_without_header()));
        } else if (kind == "intent") {
            const fs::path source = path_from_value(line.at("source"));
            (void)name_from(line.at("name"), number);
            platform::FileStamp stamp;
            stamp.size = line.at("size").get<std::uint64_t>();
            stamp.modification_time = time_from(line.at("modified"));
            stamp.identity.file = line.at("file").get<std::uint64_t>();
            stamp.is_regular = true;
            // Keyed by source so that the `file` line can find it. The name stays empty: the one
            // in the line was only checked, because the copy may have ended up under another.
            waiting_.insert_or_assign(source.native(), RecordedCopy{source, {}, stamp});
        } else if (kind == "file") {
            read_file(line, number);
        } else if (kind == "trashed") {
            // Undone from the first file moved: an undo killed halfway leaves such lines but no
            // `undo` line.
            record_.trashed.push_back(name_from(line.at("name"), number));
            record_.undone = true;
        } else if (kind == "undo") {
            record_.undone = true;
        } else if (kind != "end") {
            // An `end` line is accepted but adds nothing to the result; any unknown kind makes the
            // record unreadable.
            throw RecordError(messages::record_bad_line(number));
        }
    }

    /// The record read; the copies whose own line never came last.
    RunRecord finish()
    {
        if (!has_header_) {
            throw RecordError(std::string(messages::record_without_header()));
        }
        for (auto& [source, copy] : waiting_) {
            // These come after the copies with a known name, in the order of their sources.
            record_.copies.push_back(std::move(copy));
        }
        // A member is not moved by a plain return. This empties the reading, so `finish` is good
        // for one call.
        return std::move(record_);
    }

private:
    void read_header(const Json& line)
    {
        // The format is tested before any other field, so a record of another format is named as
        // such instead of failing on a field it lacks. A second header is refused the same way.
        if (has_header_ || line.at("format").get<int>() != kFormat) {
            throw RecordError(std::string(messages::record_of_another_format()));
        }
        record_.input = path_from_value(line.at("input"));
        record_.output = path_from_value(line.at("output"));
        record_.output_created = line.at("output_created").get<bool>();
        if (line.contains("output_folder")) {
            const Json& folder = line["output_folder"];
            platform::FolderStamp stamp{.file = folder.at("file").get<std::uint64_t>(), .birth = std::nullopt};
            if (folder.contains("birth")) {
                stamp.birth = time_from(folder["birth"]);
            }
            record_.output_folder = stamp;
        }
        has_header_ = true;
    }

    void read_file(const Json& line, std::size_t number)
    {
        const fs::path source = path_from_value(line.at("source"));
        // Done whatever the outcome: a `failed` line also settles the intent, or the source would
        // come out as a copy that might exist. For a skipped file without an intent it does
        // nothing.
        waiting_.erase(source.native());
        const std::string outcome = line.at("outcome").get<std::string>();
        if (outcome == "copied" || outcome == "renamed") {
            record_.copies.push_back({source, name_from(line.at("name"), number), copy_stamp(line)});
        } else if (outcome != "skipped" && outcome != "failed") {
            throw RecordError(messages::record_bad_line(number));
        }
    }

    RunRecord record_;
    bool has_header_ = false;
    /// The copies about to be named whose own line has not come yet, by
    /// their source.
    std::map<PathString, RecordedCopy> waiting_;
};

/// True for a line the undo writes: the only lines that may follow one
/// that a killed run cut short.
bool is_undos(const Json& line)
{
    const std::string kind = line.value("kind", "");
    return kind == "undo" || kind == "trashed";
}

} // namespace

OpenedRecord open_run_record(const fs::path& file)
{
    const std::string shown = display_text(file);
    platform::Distrust distrust = platform::Distrust::None;
    std::error_code ec;
    OpenedRecord opened{platform::open_own_file(file, distrust, ec), {}, true};
    if (ec) {
        throw RecordError(messages::record_unreadable(shown, messages::failure_cause(ec)));
    }
    if (distrust != platform::Distrust::None) {
        throw RecordError(messages::record_refused(shown, messages::record_distrust(distrust)));
    }
    try {
        LineReader lines(opened.file);
        RecordReading reading;
        std::string text;
        bool whole = true;
        std::optional<std::size_t> cut_short;
        while (lines.next(text, whole)) {
            // After the loop this tells how the file ends, and `append_line` relies on it.
            opened.ends_line = whole;
            if (text.empty()) {
                continue;
            }
            // With exceptions off, a piece such as {"kind":"int gives a discarded value. A bare
            // number parses, but is no object and is treated the same way.
            Json line = Json::parse(text, nullptr, false);
            if (line.is_discarded() || !line.is_object()) {
                // Only the run's last line may be cut short.
                if (cut_short) {
                    throw RecordError(messages::record_bad_line(*cut_short));
                }
                // The line is only remembered, since what follows decides. At the end of the file,
                // or before lines of the undo, it is forgiven; before a line of the run or a
                // second broken one, the record is refused with this line's number.
                cut_short = lines.number();
                continue;
            }
            if (cut_short && !is_undos(line)) {
                throw RecordError(messages::record_bad_line(*cut_short));
            }
            try {
                reading.read(line, lines.number());
            } catch (const RecordError&) {
                // Passed on as it is, because its message says more than a bad line would and
                // `ForeignName` must keep its type.
                throw;
            } catch (const std::exception&) {
                // A field missing or of another type.
                throw RecordError(messages::record_bad_line(lines.number()));
            }
        }
        opened.record = reading.finish();
    } catch (const ForeignName& e) {
        // This handler must come before the next one, which would catch `ForeignName` as well,
        // being its base class.
        throw RecordError(messages::record_refused(shown, e.what()));
    } catch (const RecordError& e) {
        throw RecordError(messages::record_unreadable(shown, e.what()));
    }
    return opened;
}

RunRecord read_run_record(const fs::path& file)
{
    // The opened file goes away with the temporary; only what was read is kept.
    return open_run_record(file).record;
}

namespace {

std::error_code append_line(OpenedRecord& record, const Json& line) noexcept
{
    try {
        // The line before may have been cut short by a killed run.
        const std::string text = (record.ends_line ? "" : "\n") + dumped(line) + "\n";
        std::error_code ec;
        platform::write_whole(record.file, text, ec);
        if (!ec) {
            record.ends_line = true;
        }
        return ec;
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

} // namespace

std::error_code note_trashed(OpenedRecord& record, PathView name) noexcept
{
    try {
        // One line for each file moved, written at once, so an undo that is stopped midway still
        // shows how far it came.
        return append_line(record, Json{{"kind", "trashed"}, {"name", path_value(fs::path(PathString(name)))}});
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code note_undone(OpenedRecord& record, std::size_t trashed, std::size_t kept, bool cancelled) noexcept
{
    try {
        const std::error_code ec = append_line(
            record,
            Json{{"kind", "undo"}, {"at", iso_now()}, {"trashed", trashed}, {"kept", kept}, {"cancelled", cancelled}});
        // Kept apart from the result, which speaks only of the write: the line is in the file even
        // where the flush fails. The flush also covers the `trashed` lines before it, as
        // `note_trashed` does none.
        std::error_code flushed;
        platform::flush_file(record.file, flushed);
        return ec;
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

fs::path new_record_path(const fs::path& folder)
{
    // The UTC time comes first and has a fixed width, so names sort by age, which `prune_records`
    // relies on. The eight hex digits keep apart runs that start within the same second.
    const std::string name =
        fmt::format("{}-{}{}", now_utc("{:%Y%m%dT%H%M%SZ}"), new_uuid_hex().substr(0, 8), kExtension);
    return folder / platform::path_from_utf8(name);
}

void prune_records(const fs::path& folder, std::size_t keep)
{
    std::vector<fs::path> records;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == kExtension && it->is_regular_file(ec)) {
            // Gathered first and deleted later, so the folder does not change under the iterator.
            // A folder that cannot be read gives an empty list and nothing is removed.
            records.push_back(it->path());
        }
    }
    if (records.size() <= keep) {
        return;
    }
    // The folder is the same for all, so this sorts by name and puts the oldest first.
    std::sort(records.begin(), records.end());
    // With 12 records and `keep` at 10, this removes those at 0 and 1. A file that cannot be
    // removed is passed over, and the rest still go.
    for (std::size_t i = 0; i + keep < records.size(); ++i) {
        fs::remove(records[i], ec);
    }
}

} // namespace pelmora
