// Storage that fails under the copy: a full disk, a disk that fails reads,
// and a process killed in the middle of a run.

#include "fault_support.hpp"
#include "loop_drive.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace pelmora::faults {
namespace {

using pelmora::testing::TempDir;
using pelmora::testing::write_file;

std::vector<fs::path> write_sources(const std::vector<std::pair<fs::path, std::size_t>>& files)
{
    std::vector<fs::path> paths;
    for (const auto& [path, size] : files) {
        write_file(path, distinct_content(path.filename().string(), size));
        paths.push_back(path);
    }
    return paths;
}

constexpr const char* kNoSpaceStop = "출력 드라이브의 공간이 부족하여 작업을 멈췄습니다.";
constexpr const char* kUnwritableStop = "출력 드라이브에 쓸 수 없어 작업을 멈췄습니다.";

/// The run stopped on `stop`: one copy failure, for `failed`, whose cause
/// contains `cause`, followed by the run-level error as the last record,
/// carried by the completion; exit status 1.
void expect_stopped(const CliResult& result, const fs::path& failed, const std::string& cause, const char* stop)
{
    const std::vector<std::string> errors = result.messages("ERROR");
    ASSERT_EQ(errors.size(), 2U) << "one failure, then the run's\n" << result.describe();
    EXPECT_EQ(errors[0].rfind("파일 복사 실패: " + failed.string() + " (", 0), 0U) << errors[0];
    EXPECT_NE(errors[0].find(cause), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], stop);
    EXPECT_EQ(result.run_error(), stop);
    EXPECT_TRUE(result.messages("DONE").empty()) << result.describe();
    EXPECT_EQ(result.exit_code, 1) << result.describe();
}

/// A full output drive stops the run: the copy that does not fit fails
/// once, no copy is handed out after it, those under way end, and the run
/// ends on its error, counting the images not copied.
// The runs go on past the check of the free space before the copies, so
// that they meet the full drive.
TEST(DiskFull, AFullDriveStopsTheRunAfterOneFailure)
{
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string(jobs) + " jobs");
        TempDir tmp;
        const fs::path input = tmp / "in";
        const fs::path output = tmp / "out";
        // Folder by folder, so the file that does not fit comes between two that do.
        const auto sources = write_sources({
            {input / "first.jpg", 400 * 1024},
            {input / "sub" / "too_big.jpg", 3 * 1024 * 1024},
            {input / "sub" / "deeper" / "last.jpg", 200 * 1024},
            {input / "sub" / "deeper" / "still" / "later.jpg", 100 * 1024},
        });
        TmpfsMount disk(output, 1024 * 1024);
        if (disk.error()) {
            GTEST_SKIP() << *disk.error();
        }

        const CliResult result =
            run_cli(input, output, tmp / "scratch", RunAs::CurrentUser, {"--no-space-check", "--jobs", jobs});

        expect_nothing_lost(sources, output, result);
        // Copies under way together share the space, and the one that finds
        // it gone fails, whichever it is: only one at a time tells which.
        const bool one_at_a_time = std::string(jobs) == "1";
        fs::path failed = input / "sub" / "too_big.jpg";
        const std::vector<std::string> errors = result.messages("ERROR");
        if (!one_at_a_time && !errors.empty() && errors[0].find((input / "first.jpg").string()) != std::string::npos) {
            failed = input / "first.jpg";
        }
        expect_stopped(result, failed, "(공간 부족 (No space left on device))", kNoSpaceStop);
        if (one_at_a_time) {
            EXPECT_TRUE(fs::exists(output / "first.jpg"));
            EXPECT_EQ(final_files(output), std::vector<fs::path>{output / "first.jpg"}) << result.describe();
            EXPECT_EQ(result.final_stats().value("search_count", 0), 4);
        }
    }
}

TEST(DiskFull, ADriveFullFromTheStartStopsAtTheFirstCopy)
{
    TempDir tmp;
    const fs::path input = tmp / "in";
    const fs::path output = tmp / "out";
    write_sources({{input / "a.png", 64 * 1024}, {input / "b" / "b.png", 64 * 1024}});
    TmpfsMount disk(output, 4096);
    if (disk.error()) {
        GTEST_SKIP() << *disk.error();
    }
    write_file(output / "filler.bin", std::string(4096, 'f'));

    const CliResult result = run_cli(input, output, tmp / "scratch", RunAs::CurrentUser, {"--no-space-check"});

    expect_stopped(result, input / "a.png", "(공간 부족 (No space left on device))", kNoSpaceStop);
    const auto stats = result.final_stats();
    EXPECT_EQ(stats.value("search_count", 0), 2);
    EXPECT_EQ(stats.value("success_count", -1), 0);
    EXPECT_EQ(stats.value("fail_count", -1), 1);
    EXPECT_TRUE(temporary_files(output).empty());
    EXPECT_EQ(final_files(output), std::vector<fs::path>{output / "filler.bin"});
}

TEST(DiskFull, OneOrFourCopiesAtOnceGiveTheSameRecordsOnAFullDisk)
{
    // Every copy fails, empty ones too (tmpfs charges a new file's inode
    // to its size): the first in the scan's order is the one reported,
    // whichever copies were under way with it.
    TempDir tmp;
    const fs::path input = tmp / "in";
    const fs::path output = tmp / "out";
    write_sources({{input / "a.png", 64 * 1024},
                   {input / "empty.png", 0},
                   {input / "sub" / "a.png", 10},
                   {input / "sub" / "deeper" / "b.png", 1}});
    std::vector<std::string> first_records;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string(jobs) + " jobs");
        TmpfsMount disk(output, 4096);
        if (disk.error()) {
            GTEST_SKIP() << *disk.error();
        }
        write_file(output / "filler.bin", std::string(4096, 'f'));
        const CliResult result =
            run_cli(input, output, tmp / "scratch", RunAs::CurrentUser, {"--no-space-check", "--jobs", jobs});
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_EQ(result.final_stats().value("fail_count", -1), 1) << result.describe();
        EXPECT_EQ(result.final_stats().value("success_count", -1), 0) << result.describe();
        EXPECT_EQ(result.run_error(), kNoSpaceStop);
        EXPECT_TRUE(temporary_files(output).empty());
        EXPECT_EQ(final_files(output), std::vector<fs::path>{output / "filler.bin"});
        std::vector<std::string> records = result.messages("ERROR");
        if (first_records.empty()) {
            first_records = records;
        } else {
            EXPECT_EQ(records, first_records);
        }
    }
}

/// exFAT through FUSE, where copies are written as temporary files: the
/// one that finds the drive full fails once, its temporary file goes, and
/// the run stops.
TEST(DiskFull, AFullExFatDriveStopsTheRunAndLeavesNoTemporaryFile)
{
    TempDir tmp;
    const LoopDrive drive(DriveFormat::ExFat, tmp / "drive");
    if (drive.unavailable()) {
        GTEST_SKIP() << *drive.unavailable();
    }
    const fs::path output = drive.root() / "out";
    fs::create_directories(output);
    // Room for the first copy and part of the second.
    const std::uintmax_t room = 512 * 1024;
    const std::uintmax_t available = fs::space(drive.root()).available;
    ASSERT_GT(available, room);
    write_file(drive.root() / "filler.bin", std::string(available - room, 'f'));
    const fs::path input = tmp / "in";
    const auto sources = write_sources({
        {input / "first.jpg", 200 * 1024},
        {input / "sub" / "big.jpg", 2 * 1024 * 1024},
        {input / "sub" / "deeper" / "later.jpg", 10 * 1024},
    });

    const CliResult result =
        run_cli(input, output, tmp / "scratch", RunAs::CurrentUser, {"--no-space-check", "--jobs", "1"});

    expect_nothing_lost(sources, output, result);
    expect_stopped(result, input / "sub" / "big.jpg", "(공간 부족 (No space left on device))", kNoSpaceStop);
    EXPECT_EQ(final_files(output), std::vector<fs::path>{output / "first.jpg"}) << result.describe();
}

/// An output drive mounted read-only again in the middle of a run (as the
/// kernel does with a drive it finds damaged): the next copy fails once
/// and the run stops there, the copies named before it intact.
TEST(ReadOnlyOutput, ADriveRemountedReadOnlyMidRunStopsTheRun)
{
    TempDir tmp;
    const fs::path output = tmp / "out";
    TmpfsMount disk(output, 8 * 1024 * 1024);
    if (disk.error()) {
        GTEST_SKIP() << *disk.error();
    }
    // The third source's open waits: by then the first two are named, and
    // nothing is open for writing that would keep the remount off.
    FaultFs source_disk(tmp / "mnt", tmp / "gate",
                        {
                            {FaultFile::Kind::Ok, 150 * 1024, "a.jpg"},
                            {FaultFile::Kind::Ok, 10 * 1024, "b.jpg"},
                            {FaultFile::Kind::OpenGate, 20 * 1024, "c.jpg"},
                            {FaultFile::Kind::Ok, 30 * 1024, "d.jpg"},
                            {FaultFile::Kind::Ok, 40 * 1024, "e.jpg"},
                        });
    if (source_disk.error()) {
        GTEST_SKIP() << *source_disk.error();
    }
    const fs::path& input = source_disk.root();
    std::optional<CliResult> result;
    {
        CliProcess run(input, output, tmp / "scratch", RunAs::CurrentUser, {"--jobs", "1"});
        ASSERT_TRUE(wait_until([&] { return source_disk.gate_waiting() && final_files(output).size() == 2; }))
            << "the first two copies were not named while the third waited";
        const std::optional<std::string> refused = disk.remount_read_only();
        source_disk.open_gate();
        result = run.wait();
        ASSERT_FALSE(refused) << *refused;
    }

    const std::vector<fs::path> sources = {input / "a.jpg", input / "b.jpg", input / "c.jpg", input / "d.jpg",
                                           input / "e.jpg"};
    expect_nothing_lost(sources, output, *result);
    expect_stopped(*result, input / "c.jpg", "(읽기 전용 드라이브 (Read-only file system))", kUnwritableStop);
    std::vector<fs::path> landed = final_files(output);
    std::sort(landed.begin(), landed.end());
    EXPECT_EQ(landed, (std::vector<fs::path>{output / "a.jpg", output / "b.jpg"}));
}

TEST(ReadErrors, ASourceThatFailsToReadIsReportedAndNothingPartialGetsItsName)
{
    TempDir tmp;
    const fs::path output = tmp / "out";
    FaultFs disk(tmp / "mnt", tmp / "gate",
                 {
                     {FaultFile::Kind::Ok, 150 * 1024, "before.jpg"},
                     {FaultFile::Kind::Eio, 512 * 1024, "broken.jpg"},
                     {FaultFile::Kind::Ok, 150 * 1024, "after.jpg"},
                 });
    if (disk.error()) {
        GTEST_SKIP() << *disk.error();
    }
    const fs::path& input = disk.root();

    const CliResult result = run_cli(input, output, tmp / "scratch");

    expect_nothing_lost({input / "before.jpg", input / "broken.jpg", input / "after.jpg"}, output, result);
    const auto failure = copy_failure_of(result, input / "broken.jpg");
    ASSERT_TRUE(failure) << result.describe();
    EXPECT_NE(failure->find("(Input/output error)"), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(output / "broken.jpg"));
    EXPECT_TRUE(fs::exists(output / "after.jpg")) << "the run stopped after the read error\n" << result.describe();
}

// An output drive that writes one byte of one copy wrong (a FUSE server
// flipping it): with --verify the copy, read back from the drive, differs
// from its source, fails alone and never gets its name; without it the bad
// copy is named, which shows the drive does corrupt it.
TEST(CheckedCopies, ACopyCorruptedOnItsWayToTheDriveFailsAloneAndIsNeverNamed)
{
    struct Case {
        std::vector<std::string> options;
        bool verify;
    };
    for (const Case& row : {Case{{"--verify"}, true}, Case{{"--verify", "--jobs", "1"}, true}, Case{{}, false}}) {
        SCOPED_TRACE(row.options.empty() ? "without --verify" : row.options.back());
        TempDir tmp;
        const std::vector<fs::path> sources = write_sources({{tmp / "in" / "a.jpg", 100 * 1024},
                                                             {tmp / "in" / "sub" / "b.jpg", 300 * 1024},
                                                             {tmp / "in" / "c.jpg", 5000}});
        fs::create_directories(tmp / "backing");
        FaultFs drive(tmp / "mnt", tmp.path(), FaultFs::CorruptingMirror{tmp / "backing", "b.jpg"});
        if (drive.error()) {
            GTEST_SKIP() << *drive.error();
        }
        const fs::path& output = drive.root();

        const CliResult result = run_cli(tmp / "in", output, tmp / "scratch", RunAs::CurrentUser, row.options);

        ASSERT_TRUE(result.has_complete()) << result.describe();
        const fs::path corrupted = tmp / "in" / "sub" / "b.jpg";
        if (!row.verify) {
            EXPECT_EQ(result.exit_code, 0) << result.describe();
            EXPECT_FALSE(same_content(output / "b.jpg", corrupted)) << "the drive did not corrupt the copy";
            continue;
        }
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_EQ(result.messages("ERROR"),
                  std::vector<std::string>{"복사 확인 실패: " + corrupted.string() + " (내용이 다릅니다)"})
            << result.describe();
        EXPECT_FALSE(fs::exists(output / "b.jpg"));
        for (const fs::path& source : {sources[0], sources[2]}) {
            EXPECT_TRUE(same_content(output / source.filename(), source)) << source;
        }
        EXPECT_EQ(final_files(output).size(), 2U);
        EXPECT_TRUE(temporary_files(output).empty());
        const auto stats = result.final_stats();
        EXPECT_EQ(stats.value("success_count", -1), 2) << result.describe();
        EXPECT_EQ(stats.value("fail_count", -1), 1) << result.describe();
    }
}

// On FUSE (as on network drives) the output folder's lock keeps out this
// machine's runs alone: a temporary file there may be another machine's
// copy under way. Only those untouched for an hour are removed.
TEST(LeftTemporaries, OnADriveOtherMachinesShareOnlyThoseUntouchedForAnHourGo)
{
    TempDir tmp;
    write_sources({{tmp / "in" / "a.jpg", 100}});
    const std::string hex = "0123456789abcdef0123456789abcdef";
    const fs::path stale = tmp / "backing" / (".tmp_" + hex + "_stale.jpg");
    const fs::path fresh = tmp / "backing" / (".tmp_" + hex + "_fresh.jpg");
    write_file(stale, "left an hour and a minute ago");
    write_file(fresh, "being written");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(61);
    fs::last_write_time(stale, long_ago);
    FaultFs drive(tmp / "mnt", tmp.path(), FaultFs::CorruptingMirror{tmp / "backing", "nothing.jpg"});
    if (drive.error()) {
        GTEST_SKIP() << *drive.error();
    }

    const CliResult result = run_cli(tmp / "in", drive.root(), tmp / "scratch");

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    const std::vector<std::string> notes = result.messages("INFO");
    EXPECT_NE(std::find(notes.begin(), notes.end(), "이전 작업이 남긴 임시 파일 1개를 지웠습니다."), notes.end())
        << result.describe();
}

// Killed with SIGKILL at several moments of a run over large files: every
// final name still holds a whole copy, and a second run into the same folder
// copies everything again under numbered names without touching the first.
struct KillMoment {
    const char* name;
    std::function<bool(const fs::path& output)> reached;
};

void PrintTo(const KillMoment& moment, std::ostream* out)
{
    *out << moment.name;
}

class KilledMidRun : public ::testing::TestWithParam<KillMoment> {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = new TempDir;
        std::vector<std::pair<fs::path, std::size_t>> files;
        for (int i = 1; i <= 4; ++i) {
            files.emplace_back(*tmp_ / "in" / ("big" + std::to_string(i) + ".jpg"), 48U * 1024 * 1024);
        }
        files.emplace_back(*tmp_ / "in" / "sub" / "small.jpg", 1000);
        sources_ = write_sources(files);
    }
    static void TearDownTestSuite()
    {
        delete tmp_;
        tmp_ = nullptr;
    }

    static TempDir* tmp_;
    static std::vector<fs::path> sources_;
};

TempDir* KilledMidRun::tmp_ = nullptr;
std::vector<fs::path> KilledMidRun::sources_;

/// Whether the file system of `dir` makes files without a name, which the
/// copies there then are until they are complete.
bool makes_unnamed_files(const fs::path& dir)
{
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::map<std::string, std::string> contents_of_final_files(const fs::path& dir)
{
    std::map<std::string, std::string> contents;
    for (const auto& file : final_files(dir)) {
        contents[file.filename().string()] = read_whole(file).value_or("");
    }
    return contents;
}

/// The source whose content `file` holds under its own or a numbered name.
std::optional<fs::path> source_of(const std::string& name, const std::string& content,
                                  const std::vector<fs::path>& sources)
{
    for (const auto& source : sources) {
        if (is_own_or_numbered_name(name, source.filename().string()) && read_whole(source) == content) {
            return source;
        }
    }
    return std::nullopt;
}

TEST_P(KilledMidRun, FinalNamesHoldWholeCopiesAndASecondRunLosesNothing)
{
    const fs::path output = *tmp_ / ("out_" + std::string(GetParam().name));
    fs::create_directories(output);
    {
        CliProcess run(*tmp_ / "in", output, *tmp_ / "scratch1");
        wait_until([&] { return GetParam().reached(output); }, std::chrono::seconds(60));
        run.send(SIGKILL);
        // A run quicker than the moment has ended by itself, and must have ended well.
        const CliResult killed = run.wait();
        EXPECT_TRUE(killed.term_signal == SIGKILL || killed.exit_code == 0) << killed.describe();
    }

    const auto after_kill = contents_of_final_files(output);
    for (const auto& [name, content] : after_kill) {
        EXPECT_TRUE(source_of(name, content, sources_)) << "after the kill, " << name << " is not a whole copy";
    }
    if (makes_unnamed_files(output)) {
        // The copies under way had no name yet: they went with the process.
        EXPECT_EQ(temporary_files(output), std::vector<fs::path>{}) << "after the kill";
    }

    const CliResult second = run_cli(*tmp_ / "in", output, *tmp_ / "scratch2");
    EXPECT_EQ(second.exit_code, 0) << second.describe();
    EXPECT_EQ(second.final_stats().value("success_count", -1), static_cast<int>(sources_.size())) << second.describe();
    EXPECT_EQ(second.final_stats().value("fail_count", -1), 0) << second.describe();

    const auto after_second = contents_of_final_files(output);
    for (const auto& [name, content] : after_kill) {
        ASSERT_EQ(after_second.count(name), 1U) << name << " vanished";
        EXPECT_TRUE(after_second.at(name) == content) << name << " was overwritten by the second run";
    }
    EXPECT_EQ(after_second.size(), after_kill.size() + sources_.size());
    std::map<fs::path, int> copies;
    for (const auto& [name, content] : after_second) {
        const auto source = source_of(name, content, sources_);
        ASSERT_TRUE(source) << name << " is not a whole copy of a source";
        ++copies[*source];
    }
    for (const auto& source : sources_) {
        EXPECT_GE(copies[source], 1) << source << " was lost";
    }
}

std::size_t final_count(const fs::path& output)
{
    return final_files(output).size();
}

std::function<bool(const fs::path&)> after(std::chrono::milliseconds delay)
{
    const auto deadline = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [deadline, delay](const fs::path&) {
        const auto now = std::chrono::steady_clock::now();
        if (!*deadline) {
            *deadline = now + delay;
        }
        return now >= **deadline;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledMidRun,
    ::testing::Values(KillMoment{"at_once", [](const fs::path&) { return true; }},
                      KillMoment{"first_final_file", [](const fs::path& o) { return final_count(o) >= 1; }},
                      KillMoment{"second_final_file", [](const fs::path& o) { return final_count(o) >= 2; }},
                      KillMoment{"after_5ms", after(std::chrono::milliseconds(5))},
                      KillMoment{"after_20ms", after(std::chrono::milliseconds(20))}),
    [](const ::testing::TestParamInfo<KillMoment>& moment) { return std::string(moment.param.name); });

} // namespace
} // namespace pelmora::faults
