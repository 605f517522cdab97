// The run's record and its undo, tried as another user of the machine, a
// racing program and another drive would try them: a record that cannot be
// aimed at another file, an undo that trusts nothing it reads and moves
// nothing but the copies of its run, out of the folder the run wrote.

#include "fault_support.hpp"
#include "loop_drive.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pelmora::faults {
namespace {

using pelmora::testing::BindMount;
using pelmora::testing::Facility;
using pelmora::testing::Process;
using pelmora::testing::read_file;
using pelmora::testing::sorted_names;
using pelmora::testing::TempDir;
using pelmora::testing::write_file;

/// What a pelmora-cli that was given 20 s left behind: a hang is a fault,
/// and shows as status 137 (killed).
struct Ended {
    int status = -1;
    std::string out;
    std::string err;
};

Ended cli(const std::vector<std::string>& args, const fs::path& scratch)
{
    fs::create_directories(scratch);
    std::vector<std::string> argv{"/usr/bin/timeout", "-s", "KILL", "20", PELMORA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Process process(argv, scratch);
    const int status = process.wait();
    return {status, process.out(), process.err()};
}

/// A program of the unprivileged user that does `step` over and over, from
/// its start until the object dies (20 s at most).
class Neighbour {
public:
    explicit Neighbour(const std::function<void()>& step) : pid_(::fork())
    {
        if (pid_ == 0) {
            const gid_t gid = pelmora::testing::unprivileged_gid();
            const uid_t uid = pelmora::testing::unprivileged_uid();
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
                ::_exit(3);
            }
            ::alarm(20);
            for (;;) {
                step();
            }
        }
    }
    ~Neighbour()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Neighbour(const Neighbour&) = delete;
    Neighbour& operator=(const Neighbour&) = delete;

private:
    pid_t pid_;
};

unsigned mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777U;
}

/// The "Path=" lines of the .trashinfo files of `trash`, sorted.
std::vector<std::string> trashed_paths(const fs::path& trash)
{
    std::vector<std::string> paths;
    for (const std::string& name : sorted_names(trash / "info")) {
        std::istringstream info(read_file(trash / "info" / name));
        std::string line;
        std::getline(info, line);
        std::getline(info, line);
        paths.push_back(line);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

/// `count` small images in `folder`, numbered.
void write_images(const fs::path& folder, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        write_file(folder / ("img" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i));
    }
}

/// A run into an output folder that holds a file of its own, with its
/// record; the home trash in a folder of the test's own.
class Recorded : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
        write_file(in / "a.jpg", "first");
        write_file(in / "b.jpg", "second");
        write_file(out / "before.jpg", "there before the run");
    }

    void run()
    {
        const CliResult ran = run_cli(in, out, tmp / "scratch", RunAs::CurrentUser, {"--record", record.string()});
        ASSERT_EQ(ran.exit_code, 0) << ran.describe();
    }

    Ended undo() { return cli({"--undo", record.string()}, tmp / "undo"); }

    TempDir tmp;
    fs::path in = tmp / "in";
    fs::path out = tmp / "out";
    fs::path record = tmp / "record.jsonl";
    fs::path trash = tmp / "data" / "Trash";
};

// --- The record's file -----------------------------------------------------

/// Another user plants a link to a root-only file, or a pipe, under the
/// record's name in a folder everyone may write, and takes it away again,
/// over and over: the record never replaces what a link leads to, and a run
/// never waits on a pipe.
TEST(RecordFile, ALinkOrAPipePlantedUnderItsNameIsNeverFollowed)
{
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    PELMORA_SKIP_WITHOUT(Facility::SpecialFiles);
    const TempDir tmp;
    open_to_everyone(tmp.path());
    const fs::path shared = tmp / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    const fs::path victim = tmp / "rr" / "victim.conf";
    write_file(victim, "root's own settings\n");
    ::chmod(victim.c_str(), 0600);
    write_file(tmp / "in" / "a.jpg", "a");
    const fs::path planted = shared / "rec.jsonl";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const std::string planted_text = planted.string();
    const std::string victim_text = victim.string();
    const Case cases[] = {
        {"a link to a root-only file",
         [&] {
             ::symlink(victim_text.c_str(), planted_text.c_str());
             ::unlink(planted_text.c_str());
         }},
        {"a pipe",
         [&] {
             ::mkfifo(planted_text.c_str(), 0666);
             ::unlink(planted_text.c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Neighbour neighbour(c.plant);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
            fs::remove_all(tmp / "out");
            const Ended run =
                cli({"--record", planted_text, (tmp / "in").string(), (tmp / "out").string()}, tmp / "scratch");
            ASSERT_EQ(read_file(victim), "root's own settings\n") << "try " << i << ": " << run.out;
            ASSERT_NE(run.status, 137) << "try " << i << ": the run hung";
            if (run.status == 2) {
                EXPECT_EQ(run.err, "pelmora-cli: 작업 기록 파일이 이미 있습니다: " + planted_text + "\n");
                EXPECT_FALSE(fs::exists(tmp / "out")) << "refused before the run";
            } else {
                ASSERT_EQ(run.status, 0) << run.out << run.err;
            }
            std::error_code ignored;
            fs::remove(planted, ignored);
        }
    }
    EXPECT_EQ(mode_of(victim), 0600U);
}

/// A --record FILE that cannot be made is refused before the scan, with
/// its cause: a run that could not be undone is not started.
TEST(RecordFile, OneThatCannotBeMadeIsRefusedBeforeTheRun)
{
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    PELMORA_SKIP_WITHOUT(Facility::SpecialFiles);
    const TempDir tmp;
    open_to_everyone(tmp.path());
    write_file(tmp / "in" / "a.jpg", "a");
    fs::create_directories(tmp / "root-only");
    ::chmod(tmp.path().c_str(), 0777);
    const fs::path taken = tmp / "taken.jsonl";
    write_file(taken, "someone's file");
    ::symlink("nowhere", (tmp / "dangling.jsonl").c_str());
    pelmora::testing::create_fifo(tmp / "fifo.jsonl");
    struct Case {
        const char* what;
        fs::path record;
        RunAs run_as;
        std::string message;
    };
    const Case cases[] = {
        {"a missing folder", tmp / "missing" / "r.jsonl", RunAs::CurrentUser,
         "작업 기록 파일을 만들지 못했습니다: " + (tmp / "missing" / "r.jsonl").string() +
             " (찾을 수 없음 (No such file or directory))"},
        {"a folder the user may not write", tmp / "root-only" / "r.jsonl", RunAs::Unprivileged,
         "작업 기록 파일을 만들지 못했습니다: " + (tmp / "root-only" / "r.jsonl").string() +
             " (접근 권한 없음 (Permission denied))"},
        {"a file's name", taken, RunAs::CurrentUser, "작업 기록 파일이 이미 있습니다: " + taken.string()},
        {"a dangling link", tmp / "dangling.jsonl", RunAs::CurrentUser,
         "작업 기록 파일이 이미 있습니다: " + (tmp / "dangling.jsonl").string()},
        {"a pipe", tmp / "fifo.jsonl", RunAs::CurrentUser,
         "작업 기록 파일이 이미 있습니다: " + (tmp / "fifo.jsonl").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult run =
            run_cli(tmp / "in", tmp / "out", tmp / "scratch", c.run_as, {"--record", c.record.string()});
        EXPECT_EQ(run.exit_code, 2) << run.describe();
        EXPECT_EQ(run.stderr_text, "pelmora-cli: " + c.message + "\n");
        EXPECT_TRUE(run.items.empty()) << run.describe();
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
    EXPECT_EQ(read_file(taken), "someone's file");
}

// --- What the undo trusts --------------------------------------------------

/// A record that names anything but one file of the output folder, that
/// another user owns or may write, or that is no regular file, is refused
/// whole: nothing moves, and the message says why.
TEST_F(Recorded, ARecordThatCouldBeForgedIsRefusedWhole)
{
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    write_file(tmp / "precious" / "thesis.jpg", "years of work");
    run();
    const std::string genuine = read_file(record);
    // A line for a file of the stamps anyone reads of it.
    const auto line_for = [](const std::string& name, const fs::path& file) {
        struct stat st {};
        ::lstat(file.c_str(), &st);
        return R"({"kind":"file","outcome":"copied","source":"/x","name":)" + nlohmann::json(name).dump() +
               R"(,"size":)" + std::to_string(st.st_size) + R"(,"modified":[)" + std::to_string(st.st_mtim.tv_sec) +
               "," + std::to_string(st.st_mtim.tv_nsec) + R"(],"changed":[)" + std::to_string(st.st_ctim.tv_sec) + "," +
               std::to_string(st.st_ctim.tv_nsec) + R"(],"identity":{"device":)" + std::to_string(st.st_dev) +
               R"(,"file":)" + std::to_string(st.st_ino) + "}}\n";
    };
    const fs::path thesis = tmp / "precious" / "thesis.jpg";
    const std::string added = std::to_string(std::count(genuine.begin(), genuine.end(), '\n') + 1) + "번째 줄";
    struct Case {
        const char* what;
        std::function<void()> forge;
        std::string reason; ///< in the message's parentheses
    };
    const Case cases[] = {
        {"a name that climbs out", [&] { write_file(record, genuine + line_for("../precious/thesis.jpg", thesis)); },
         added + "의 이름이 파일 이름 하나가 아님: ../precious/thesis.jpg"},
        {"an absolute name", [&] { write_file(record, genuine + line_for(thesis.string(), thesis)); },
         added + "의 이름이 파일 이름 하나가 아님: " + thesis.string()},
        {"the folder itself", [&] { write_file(record, genuine + line_for("..", thesis)); },
         added + "의 이름이 파일 이름 하나가 아님: .."},
        {"a record of another user",
         [&] {
             write_file(record, genuine);
             ::chown(record.c_str(), pelmora::testing::unprivileged_uid(), pelmora::testing::unprivileged_gid());
         },
         "다른 사용자의 파일"},
        {"a record others may write",
         [&] {
             write_file(record, genuine);
             ::chmod(record.c_str(), 0666);
         },
         "다른 사용자도 고칠 수 있는 파일"},
        {"a link to the record",
         [&] {
             write_file(tmp / "elsewhere.jsonl", genuine);
             fs::remove(record);
             fs::create_symlink(tmp / "elsewhere.jsonl", record);
         },
         "링크는 따라가지 않음"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(record);
        c.forge();

        const Ended undone = undo();

        EXPECT_EQ(undone.status, 2) << undone.out << undone.err;
        EXPECT_EQ(undone.err,
                  "pelmora-cli: 이 작업 기록으로는 되돌리지 않습니다: " + record.string() + " (" + c.reason + ")\n");
        EXPECT_EQ(undone.out, "");
        EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"a.jpg", "b.jpg", "before.jpg"}));
        EXPECT_EQ(read_file(thesis), "years of work");
        EXPECT_EQ(sorted_names(trash / "files"), std::vector<std::string>{});
    }
}

/// Another user writes a record that names a root-only file, its stamps as
/// anyone may read them: root's undo refuses it.
TEST(UndoTrust, ARecordWrittenByAnotherUserMovesNothing)
{
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    const TempDir tmp;
    open_to_everyone(tmp.path());
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    const fs::path secret = tmp / "root" / "secret.jpg";
    write_file(secret, "root only");
    ::chmod(secret.c_str(), 0600);
    fs::create_directories(tmp / "theirs");
    ::chmod((tmp / "theirs").c_str(), 0777);
    const fs::path record = tmp / "theirs" / "record.jsonl";
    const std::string folder = (tmp / "root").string();
    const std::string written = pelmora::testing::run_unprivileged([&] {
        struct stat st {};
        ::lstat(secret.c_str(), &st);
        std::ofstream(record) << R"({"kind":"run","format":1,"input":"/in","output":)" << nlohmann::json(folder).dump()
                              << R"(,"output_created":false,"stable_identities":false})"
                              << "\n"
                              << R"({"kind":"file","outcome":"copied","source":"/in/x","name":"secret.jpg","size":)"
                              << st.st_size << R"(,"modified":[)" << st.st_mtim.tv_sec << "," << st.st_mtim.tv_nsec
                              << R"(],"changed":[)" << st.st_ctim.tv_sec << "," << st.st_ctim.tv_nsec
                              << R"(],"identity":{"device":)" << st.st_dev << R"(,"file":)" << st.st_ino << "}}\n";
        ::chmod(record.c_str(), 0600);
        return std::string("written");
    });
    ASSERT_EQ(written, "written");

    const Ended undone = cli({"--undo", record.string()}, tmp / "undo");

    EXPECT_EQ(undone.status, 2) << undone.out << undone.err;
    EXPECT_EQ(undone.err,
              "pelmora-cli: 이 작업 기록으로는 되돌리지 않습니다: " + record.string() + " (다른 사용자의 파일)\n");
    EXPECT_EQ(read_file(secret), "root only");
}

/// Where the file system keeps identities, a file of the copy's name, size
/// and times is still not the copy; a record's word that identities do not
/// last changes nothing.
TEST_F(Recorded, AFileOfTheCopysSizeAndTimesIsNotTheCopy)
{
    run();
    // The word of the record, as the program before it wrote, or as it is
    // forged: identities do not last.
    std::string text = read_file(record);
    const std::string created = R"("output_created":false)";
    ASSERT_NE(text.find(created), std::string::npos) << text;
    text.replace(text.find(created), created.size(), created + R"(,"stable_identities":false)");
    write_file(record, text);
    ::chmod(record.c_str(), 0600);
    const pelmora::testing::FileTimes times = pelmora::testing::file_times(out / "a.jpg");
    fs::remove(out / "a.jpg");
    write_file(out / "a.jpg", "FIRST");
    pelmora::testing::set_file_times(out / "a.jpg", times);

    const Ended undone = undo();

    EXPECT_EQ(undone.status, 1) << undone.out << undone.err;
    EXPECT_EQ(read_file(out / "a.jpg"), "FIRST");
    EXPECT_EQ(sorted_names(trash / "files"), std::vector<std::string>{"b.jpg"});
}

/// The undo moves files out of the folder the run wrote into, and no
/// other: a folder of the same name, a copy of the output folder, a link to
/// another folder are refused.
TEST_F(Recorded, AnotherFolderUnderTheOutputFoldersNameIsRefused)
{
    run();
    struct Case {
        const char* what;
        std::function<void()> replace;
    };
    const Case cases[] = {
        {"a copy of the folder, times and all",
         [&] {
             fs::rename(out, tmp / "out.real");
             ASSERT_EQ(std::system(("cp -a " + (tmp / "out.real").string() + " " + out.string()).c_str()), 0);
         }},
        {"a link to a copy of the folder",
         [&] {
             fs::rename(out, tmp / "out.real");
             ASSERT_EQ(std::system(("cp -a " + (tmp / "out.real").string() + " " + (tmp / "decoy").string()).c_str()),
                       0);
             fs::create_directory_symlink(tmp / "decoy", out);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp / "out.real");
        fs::remove_all(tmp / "decoy");
        c.replace();

        const Ended undone = undo();

        EXPECT_EQ(undone.status, 2) << undone.out << undone.err;
        EXPECT_TRUE(undone.err.starts_with("pelmora-cli: 출력 폴더가 작업 때의 폴더가 아닙니다: " + out.string()))
            << undone.err;
        EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"a.jpg", "b.jpg", "before.jpg"}));
        EXPECT_EQ(sorted_names(tmp / "out.real"), (std::vector<std::string>{"a.jpg", "b.jpg", "before.jpg"}));
        EXPECT_EQ(sorted_names(trash / "files"), std::vector<std::string>{});
        fs::remove_all(out);
        fs::rename(tmp / "out.real", out);
    }
    const Ended undone = undo();
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_EQ(sorted_names(out), std::vector<std::string>{"before.jpg"});
}

/// A record on a drive that keeps no owners cannot tell who wrote it: it is
/// refused, and the message says to move it first.
TEST(UndoTrust, ARecordOnADriveWithoutOwnersIsRefused)
{
    const TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    const LoopDrive drive(DriveFormat::ExFat, tmp / "drive");
    if (drive.unavailable()) {
        GTEST_SKIP() << *drive.unavailable();
    }
    write_file(tmp / "in" / "a.jpg", "a");
    const fs::path record = drive.root() / "record.jsonl";
    const CliResult run =
        run_cli(tmp / "in", tmp / "out", tmp / "scratch", RunAs::CurrentUser, {"--record", record.string()});
    ASSERT_EQ(run.exit_code, 0) << run.describe();

    const Ended undone = cli({"--undo", record.string()}, tmp / "undo");

    EXPECT_EQ(undone.status, 2) << undone.out << undone.err;
    EXPECT_EQ(undone.err, "pelmora-cli: 이 작업 기록으로는 되돌리지 않습니다: " + record.string() +
                              " (소유자를 기록하지 않는 드라이브에 있음: 먼저 자신의 폴더로 옮겨 주세요)\n");
    EXPECT_EQ(sorted_names(tmp / "out"), std::vector<std::string>{"a.jpg"});

    fs::copy_file(record, tmp / "record.jsonl");
    ::chmod((tmp / "record.jsonl").c_str(), 0600);
    EXPECT_EQ(cli({"--undo", (tmp / "record.jsonl").string()}, tmp / "undo").status, 0);
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

// --- Races and other drives ------------------------------------------------

/// The output folder is swapped for a link to the sources while its undo
/// moves files: every file still leaves the folder the run wrote, and the
/// trash says where each came from.
TEST(UndoRace, AFolderSwappedForALinkDuringTheUndoLeadsNowhere)
{
    const TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    const fs::path in = tmp / "in";
    write_images(in, 2000);
    const fs::path trash = tmp / "data" / "Trash";
    int swapped_during = 0;
    for (int attempt = 0; attempt < 5 && swapped_during == 0; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const fs::path out = tmp / ("out" + std::to_string(attempt));
        const fs::path real = tmp / ("real" + std::to_string(attempt));
        const fs::path record = tmp / ("record" + std::to_string(attempt) + ".jsonl");
        fs::remove_all(trash);
        const CliResult run =
            run_cli(in, out, tmp / "scratch", RunAs::CurrentUser, {"--jobs", "4", "--record", record.string()});
        ASSERT_EQ(run.exit_code, 0) << run.describe();
        Process undo({PELMORA_CLI_PATH, "--undo", record.string()}, tmp / ("undo" + std::to_string(attempt)));
        const bool begun = wait_until([&] { return fs::exists(trash / "files") && !fs::is_empty(trash / "files"); },
                                      std::chrono::seconds(10));
        // The folder the run made goes last: until then the undo goes on.
        const std::size_t before_swap = sorted_names(trash / "files").size();
        fs::rename(out, real);
        fs::create_directory_symlink(in, out);
        undo.wait();
        if (begun && before_swap < 2001) {
            ++swapped_during;
        }
        EXPECT_EQ(sorted_names(in).size(), 2000U) << "no source went to the trash";
        EXPECT_EQ(sorted_names(real), std::vector<std::string>{}) << undo.out();
        EXPECT_EQ(sorted_names(trash / "files").size(), 2001U) << "the copies and the folder the run made";
        // Each file's way back is where its folder was at the moment it
        // moved: never through the link.
        std::size_t after_swap = 0;
        for (const std::string& path : trashed_paths(trash)) {
            ASSERT_TRUE(path.starts_with("Path=" + out.string() + "/") || path.starts_with("Path=" + real.string()))
                << path;
            after_swap += path.starts_with("Path=" + real.string()) ? 1 : 0;
        }
        // The undo went on while the swap was made: at least half of what
        // was left says where the folder went.
        EXPECT_GE(after_swap, (2001 - before_swap) / 2) << "the folder's place is read anew for each file";
        fs::remove(out);
    }
    if (swapped_during == 0) {
        GTEST_SKIP() << "every undo ended before the swap";
    }
}

/// A drive plugged in again comes back under another device number, its
/// files the same: they are undone. Another drive mounted at the same place
/// with a copy of the files is not the run's, and nothing there moves.
TEST(UndoOtherDrive, TheSameDriveAgainIsUndoneAnotherAtItsPlaceIsNot)
{
    const TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    write_images(tmp / "in", 30);
    const fs::path place = tmp / "place" / "mnt";
    const fs::path out = place / "out";
    const fs::path record = tmp / "record.jsonl";
    const fs::path image = tmp / "again.img";
    dev_t device = 0;
    {
        const LoopDrive a(DriveFormat::Ext4, tmp / "place");
        if (a.unavailable()) {
            GTEST_SKIP() << *a.unavailable();
        }
        const CliResult run =
            run_cli(tmp / "in", out, tmp / "scratch", RunAs::CurrentUser, {"--record", record.string()});
        ASSERT_EQ(run.exit_code, 0) << run.describe();
        ASSERT_EQ(std::system(("cp -a " + out.string() + " " + (tmp / "held").string()).c_str()), 0);
        ::sync();
        fs::copy_file(a.image(), image);
        struct stat st {};
        ::stat(place.c_str(), &st);
        device = st.st_dev;
    }
    {
        const LoopDrive b(DriveFormat::Ext4, tmp / "place");
        ASSERT_FALSE(b.unavailable()) << *b.unavailable();
        ASSERT_EQ(std::system(("cp -a " + (tmp / "held").string() + " " + out.string()).c_str()), 0);

        const Ended undone = cli({"--undo", record.string()}, tmp / "undo-b");

        EXPECT_EQ(undone.status, 2) << undone.out << undone.err;
        EXPECT_TRUE(undone.err.starts_with("pelmora-cli: 출력 폴더가 작업 때의 폴더가 아닙니다: ")) << undone.err;
        EXPECT_EQ(sorted_names(out).size(), 30U);
    }
    // The same drive, from a copy of its image, on another loop device
    // than the one it had: the drive in between holds that one.
    const LoopDrive between(DriveFormat::Ext4, tmp / "between");
    ASSERT_FALSE(between.unavailable()) << *between.unavailable();
    const LoopDrive again(image, tmp / "place", false);
    ASSERT_FALSE(again.unavailable()) << *again.unavailable();
    struct stat now {};
    ::stat(place.c_str(), &now);
    ASSERT_NE(now.st_dev, device);

    const Ended undone = cli({"--undo", record.string()}, tmp / "undo-again");

    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_FALSE(fs::exists(out));
}

/// A bind mount shows a file system under a second mount, which a rename
/// cannot cross: the trash at the top of that mount takes the files.
TEST(UndoOtherDrive, AFolderOnABindMountGoesToTheTrashOfThatMount)
{
    const TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    write_images(tmp / "in", 20);
    fs::create_directories(tmp / "real");
    fs::create_directories(tmp / "bound");
    const BindMount mounted(tmp / "real", tmp / "bound");
    if (!mounted.refused().empty()) {
        GTEST_SKIP() << mounted.refused();
    }
    const fs::path record = tmp / "record.jsonl";
    const CliResult run =
        run_cli(tmp / "in", tmp / "bound" / "out", tmp / "scratch", RunAs::CurrentUser, {"--record", record.string()});
    ASSERT_EQ(run.exit_code, 0) << run.describe();

    const Ended undone = cli({"--undo", record.string()}, tmp / "undo");

    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_FALSE(fs::exists(tmp / "bound" / "out"));
    const fs::path trash = tmp / "bound" / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(sorted_names(trash / "files").size(), 21U) << "the copies and the folder";
    const Ended again = cli({"--undo", record.string()}, tmp / "again");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "[정보] 이미 되돌린 작업입니다: " + record.string() + "\n");
}

// --- Kills and signals -----------------------------------------------------

/// A run killed at any moment leaves a record that lists every copy it
/// named: its undo leaves none of them behind.
TEST(RecordKill, EveryNamedCopyOfAKilledRunIsUndone)
{
    const TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    write_images(tmp / "in", 400);
    std::mt19937 random(20260415);
    std::uniform_int_distribution<int> delay_us(0, 150'000);
    int named_some = 0;
    for (int kill = 0; kill < 50; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const fs::path out = tmp / "out";
        const fs::path record = tmp / "record.jsonl";
        fs::remove_all(out);
        fs::remove(record);
        CliProcess run(tmp / "in", out, tmp / "scratch", RunAs::CurrentUser, {"--record", record.string()});
        ASSERT_TRUE(wait_until([&] { return fs::exists(record); }, std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        run.send(SIGKILL);
        run.wait();
        const std::vector<fs::path> named = final_files(out);
        if (named.empty()) {
            continue;
        }
        ++named_some;

        const Ended undone = cli({"--undo", record.string()}, tmp / "undo");

        EXPECT_NE(undone.status, 2) << undone.err;
        EXPECT_EQ(final_files(out).size(), 0U) << undone.out << read_file(record);
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_GT(named_some, 10) << "the kills came too early or too late";
}

/// A pipe, a device or an endless line given to --undo is refused at once;
/// a record whose lines are not a run's is refused at the first bad one.
TEST(UndoInput, WhatIsNoRecordIsRefusedAtOnce)
{
    PELMORA_SKIP_WITHOUT(Facility::SpecialFiles);
    const TempDir tmp;
    pelmora::testing::create_fifo(tmp / "fifo");
    {
        const int fd = ::open((tmp / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    const std::string header =
        R"({"kind":"run","format":2,"input":"/in","output":"/out","output_created":false,"output_folder":{"file":1}})";
    write_file(tmp / "odd-kind", header + "\n" + R"({"kind":"delete","name":"x"})" + "\n");
    ::chmod((tmp / "odd-kind").c_str(), 0600);
    struct Case {
        const char* what;
        fs::path record;
        std::string reason;
    };
    const Case cases[] = {
        {"a pipe", tmp / "fifo", "일반 파일이 아님"},
        {"a device", "/dev/zero", "일반 파일이 아님"},
        {"a gigabyte without a line break", tmp / "huge", "1번째 줄이 너무 김"},
        {"a line of an unknown kind", tmp / "odd-kind", "2번째 줄이 작업 기록의 줄이 아님"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ended undone = cli({"--undo", c.record.string()}, tmp / "undo");
        EXPECT_EQ(undone.status, 2) << undone.out << undone.err;
        EXPECT_TRUE(undone.err.starts_with("pelmora-cli: ")) << undone.err;
        EXPECT_NE(undone.err.find(" (" + c.reason), std::string::npos) << undone.err;
    }
}

/// Ctrl-C or SIGTERM stops an undo as it stops a run: what was moved is
/// noted, and the next undo moves the rest.
TEST(UndoSignals, AnInterruptedUndoIsTakenUpAgain)
{
    const TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    write_images(tmp / "in", 2000);
    const fs::path trash = tmp / "data" / "Trash";
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const fs::path out = tmp / ("out" + std::to_string(attempt));
        const fs::path record = tmp / ("record" + std::to_string(attempt) + ".jsonl");
        fs::remove_all(trash);
        const CliResult run =
            run_cli(tmp / "in", out, tmp / "scratch", RunAs::CurrentUser, {"--jobs", "4", "--record", record.string()});
        ASSERT_EQ(run.exit_code, 0) << run.describe();
        Process undo({PELMORA_CLI_PATH, "--undo", record.string()}, tmp / ("undo" + std::to_string(attempt)));
        wait_until([&] { return fs::exists(trash / "files") && !fs::is_empty(trash / "files"); },
                   std::chrono::seconds(10));
        undo.interrupt();
        const int status = undo.wait();
        const std::size_t moved = sorted_names(trash / "files").size();
        if (moved == 2000) {
            continue; // done before the signal came
        }
        EXPECT_EQ(status, 130) << undo.out() << undo.err();
        EXPECT_EQ(sorted_names(out).size(), 2000 - moved);

        const Ended again = cli({"--undo", record.string()}, tmp / "again");
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(sorted_names(trash / "files").size(), 2001U);
        return;
    }
    GTEST_SKIP() << "every undo ended before its interrupt";
}

/// The record swapped for a link to a root-only file while its undo moves
/// files: the undo's note goes into the record it read.
TEST(UndoRace, TheNoteGoesIntoTheRecordThatWasRead)
{
    const TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    write_images(tmp / "in", 2000);
    const fs::path victim = tmp / "victim.conf";
    const fs::path trash = tmp / "data" / "Trash";
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const fs::path out = tmp / ("out" + std::to_string(attempt));
        const fs::path record = tmp / "record.jsonl";
        const fs::path moved_record = tmp / ("read" + std::to_string(attempt) + ".jsonl");
        fs::remove(record);
        fs::remove_all(trash);
        write_file(victim, "root's own\n");
        const CliResult run =
            run_cli(tmp / "in", out, tmp / "scratch", RunAs::CurrentUser, {"--jobs", "4", "--record", record.string()});
        ASSERT_EQ(run.exit_code, 0) << run.describe();
        Process undo({PELMORA_CLI_PATH, "--undo", record.string()}, tmp / ("undo" + std::to_string(attempt)));
        wait_until([&] { return fs::exists(trash / "files") && !fs::is_empty(trash / "files"); },
                   std::chrono::seconds(10));
        const std::size_t before_swap = sorted_names(trash / "files").size();
        fs::rename(record, moved_record);
        fs::create_symlink(victim, record);
        EXPECT_EQ(undo.wait(), 0) << undo.err();
        EXPECT_EQ(read_file(victim), "root's own\n");
        if (before_swap < 2001) {
            EXPECT_NE(read_file(moved_record).find(R"("kind":"undo")"), std::string::npos);
            return;
        }
    }
    GTEST_SKIP() << "every undo ended before the swap";
}

} // namespace
} // namespace pelmora::faults
