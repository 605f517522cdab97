// Closing the real window, in a program of its own, in the middle of a run:
// what the program leaves behind when it ends. The run is held half way by
// the window driver, through an open held in the kernel (fanotify), so this
// is built where the driver is (not on Windows).

#include "open_gate.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

#include <QProcess>

#include <fmt/format.h>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

TEST(WindowClose, ClosingMidRunEndsTheProgramWithoutAHalfMadeFile)
{
    TempDir dir;
    const fs::path input = dir / "in";
    const fs::path output = dir / "out";
    if (const HeldOpen probe(dir.path()); !probe.unavailable().empty()) {
        GTEST_SKIP() << probe.unavailable();
    }
    constexpr int file_count = 1500;
    for (int i = 0; i < file_count; ++i) {
        // Sizes differ from file to file, so a truncated copy cannot pass for another.
        write_file(input / fmt::format("d{}", i % 30) / fmt::format("img{}.jpg", i),
                   std::string(static_cast<std::size_t>(65536 + i), static_cast<char>('a' + i % 26)));
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The open of an early image is held until the window is closed, so
    // however fast the copies run, the run is still going then.
    child.start(QStringLiteral(PELMORA_WINDOW_DRIVER),
                {QStringLiteral("close-mid-run"), qstr(input.string()), qstr(output.string()),
                 qstr((input / "d10" / "img100.jpg").string())});
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(60'000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program did not end after its window was closed";
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << "3: the run ended before the window could be closed; 4: nothing was asked";

    std::size_t finals = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(output)) {
        const std::string name = entry.path().filename().string();
        ASSERT_FALSE(name.starts_with(".tmp_")) << "a temporary file stayed: " << name;
        const int index = std::stoi(name.substr(3));
        EXPECT_EQ(entry.file_size(), static_cast<std::uintmax_t>(65536 + index)) << name;
        ++finals;
    }
    EXPECT_LT(finals, static_cast<std::size_t>(file_count)) << "the window closed after the run had ended";
}

} // namespace
} // namespace pelmora::testing
