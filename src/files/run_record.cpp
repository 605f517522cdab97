#include "run_record.hpp"

#include "copier.hpp"
#include "messages.hpp"
#include "text.hpp"
#include "version.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr int kFormat = 1;
constexpr std::string_view kExtension = ".jsonl";

std::string now_utc(std::string_view format)
{
    return fmt::format(fmt::runtime(format), fmt::gmtime(std::time(nullptr)));
}

std::string iso_now()
{
    return now_utc("{:%Y-%m-%dT%H:%M:%SZ}");
}

Json time_json(const platform::FileTime& time)
{
    return Json::array({time.seconds, time.nanoseconds});
}

platform::FileTime time_from(const Json& json)
{
    return {json.at(0).get<std::int64_t>(), json.at(1).get<std::int64_t>()};
}

Json path_value(const fs::path& path)
{
    const std::string text = platform::to_utf8(path.native());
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

std::string dumped(const Json& json)
{
    // Messages may quote names that are no UTF-8; paths never get here so.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// Brings the record to the disk with the copies it lists, as far as the
/// system lets a file opened for reading be flushed (Linux does; Windows
/// wants a handle that may write, and leaves it to the system).
void flush_to_disk(const fs::path& file) noexcept
{
    platform::FileFacts facts;
    std::error_code ec;
    const platform::OpenFile opened = platform::open_regular_for_reading(file, facts, ec);
    if (!ec) {
        platform::flush_file(opened, ec);
    }
}

} // namespace

std::string path_json(const fs::path& path)
{
    return dumped(path_value(path));
}

fs::path path_from_json(std::string_view json)
{
    try {
        return path_from_value(Json::parse(json));
    } catch (const std::exception& e) {
        throw RecordError(e.what());
    }
}

RunRecorder::RunRecorder(fs::path file, bool keep_empty) : file_(std::move(file)), keep_empty_(keep_empty) {}

RunRecorder::~RunRecorder() = default;

std::shared_ptr<RunRecorder> RunRecorder::in_records_folder(const fs::path& folder)
{
    auto recorder = std::make_shared<RunRecorder>(new_record_path(folder), false);
    recorder->prune_ = true;
    return recorder;
}

void RunRecorder::write_line(const std::string& line) noexcept
{
    if (!out_.is_open() || !failure_.empty()) {
        return;
    }
    // Flushed line by line: a line handed to the system outlives the
    // program, and the files it names are on the disk already.
    out_ << line << '\n';
    out_.flush();
    if (!out_) {
        failure_ = messages::failure_cause(std::make_error_code(std::errc::io_error));
    }
}

void RunRecorder::started(const Start& start) noexcept
{
    try {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file_, ec))) {
            failure_ = messages::failure_cause(std::make_error_code(std::errc::file_exists));
            return;
        }
        out_.open(file_, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!out_.is_open()) {
            failure_ = messages::failure_cause(std::error_code(errno, std::generic_category()));
            return;
        }
        folder_ = &start.folder;
        const Json options{{"skip_identical", start.skip_identical}, {"verify", start.verify}, {"jobs", start.jobs}};
        write_line(dumped(Json{{"kind", "run"},
                               {"format", kFormat},
                               {"program", fmt::format("pelmora {}", kVersion)},
                               {"input", path_value(start.input)},
                               {"output", path_value(start.output)},
                               {"output_created", start.output_created},
                               {"stable_identities", platform::has_stable_identities(start.folder)},
                               {"options", options},
                               {"started", iso_now()}}));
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
        ++files_;
        ++copies_;
        const PathString name = choice.target_path.filename().native();
        Json line{{"kind", "file"},
                  {"outcome", choice.is_renamed ? "renamed" : "copied"},
                  {"source", path_value(source)},
                  {"name", path_value(choice.target_path.filename())},
                  {"size", size}};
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
        write_line(dumped(Json{
            {"kind", "file"}, {"outcome", "failed"}, {"source", path_value(source)}, {"error", std::string(failure)}}));
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

void RunRecorder::ended(const CompleteEvent& complete) noexcept
{
    if (folder_ == nullptr) {
        return;
    }
    folder_ = nullptr;
    try {
        write_line(dumped(Json{{"kind", "end"},
                               {"ended", iso_now()},
                               {"cancelled", complete.is_cancelled},
                               {"run_error", complete.run_error},
                               {"stats", stats_json(complete.stats)}}));
        out_.close();
        if (files_ == 0 && !keep_empty_ && failure_.empty()) {
            std::error_code ignored;
            fs::remove(file_, ignored);
        } else {
            flush_to_disk(file_);
        }
        if (prune_ && failure_.empty()) {
            prune_records(file_.parent_path(), kKeptRecords);
        }
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

namespace {

void read_line(const Json& line, RunRecord& record, bool& has_header)
{
    const std::string kind = line.at("kind").get<std::string>();
    if (kind == "run") {
        if (line.at("format").get<int>() != kFormat) {
            throw RecordError("unknown format");
        }
        record.input = path_from_value(line.at("input"));
        record.output = path_from_value(line.at("output"));
        record.output_created = line.at("output_created").get<bool>();
        record.stable_identities = line.value("stable_identities", false);
        has_header = true;
    } else if (!has_header) {
        throw RecordError("no header line");
    } else if (kind == "file") {
        const std::string outcome = line.at("outcome").get<std::string>();
        if (outcome != "copied" && outcome != "renamed") {
            return;
        }
        RecordedCopy copy{path_from_value(line.at("source")), path_from_value(line.at("name")).native(), {}};
        copy.stamp.size = line.at("size").get<std::uint64_t>();
        if (line.contains("identity")) {
            copy.stamp.identity = {line["identity"].at("device").get<std::uint64_t>(),
                                   line["identity"].at("file").get<std::uint64_t>()};
            copy.stamp.modification_time = time_from(line.at("modified"));
            copy.stamp.change_time = time_from(line.at("changed"));
            copy.stamp.is_regular = true;
        }
        record.copies.push_back(std::move(copy));
    } else if (kind == "undo") {
        record.undone = true;
    }
}

} // namespace

RunRecord read_run_record(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        throw RecordError(messages::failure_cause(std::error_code(errno, std::generic_category())));
    }
    RunRecord record;
    bool has_header = false;
    std::string text;
    std::size_t number = 0;
    // The run's last line may have been cut short by a killed run; only
    // the undo's lines may follow it.
    bool cut_short = false;
    while (std::getline(in, text)) {
        ++number;
        if (text.empty()) {
            continue;
        }
        try {
            Json line = Json::parse(text, nullptr, false);
            if (line.is_discarded()) {
                if (cut_short) {
                    throw RecordError("not JSON");
                }
                cut_short = true;
                continue;
            }
            if (cut_short && line.value("kind", "") != "undo") {
                throw RecordError("not JSON");
            }
            read_line(line, record, has_header);
        } catch (const std::exception& e) {
            throw RecordError(fmt::format("line {}: {}", number, e.what()));
        }
    }
    if (!has_header) {
        throw RecordError("no header line");
    }
    return record;
}

namespace {

bool ends_with_line_break(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in.is_open() || in.tellg() <= 0) {
        return true;
    }
    in.seekg(-1, std::ios::end);
    return in.get() == '\n';
}

} // namespace

void note_undone(const fs::path& file, std::size_t trashed, std::size_t kept)
{
    // The line before may have been cut short by a killed run.
    std::error_code ec;
    const bool starts_line = fs::file_size(file, ec) == 0 || ends_with_line_break(file);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << (starts_line ? "" : "\n")
        << dumped(Json{{"kind", "undo"}, {"at", iso_now()}, {"trashed", trashed}, {"kept", kept}}) << '\n';
    out.close();
    if (!out) {
        throw RecordError(messages::failure_cause(std::make_error_code(std::errc::io_error)));
    }
}

fs::path new_record_path(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw RecordError(messages::failure_cause(ec));
    }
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
            records.push_back(it->path());
        }
    }
    if (records.size() <= keep) {
        return;
    }
    std::sort(records.begin(), records.end());
    for (std::size_t i = 0; i + keep < records.size(); ++i) {
        fs::remove(records[i], ec);
    }
}

} // namespace pelmora
