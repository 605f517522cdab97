// How fast the window's pump shows what a large run posts: the items of a
// 50,000-file run fed in bursts, as the worker would leave them between two
// passes. Reports items per second, the longest single pass (the time the
// window cannot react) in wall and CPU time, and the longest redraw after a
// pass. BM_PumpOneKind gives the cost of 50,000 items of one kind each.
//
// Runs on Qt's offscreen platform, so it needs no display.

#include "gui.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace {

using namespace pelmora;

constexpr std::int64_t FILES = 50'000;

/// CPU time of the process in milliseconds: on a shared machine the wall
/// time of a pass also counts the time other processes had the core. The
/// process is this thread and Qt's idle helpers. (MSVC's std::clock is wall
/// time, so on Windows both figures agree.)
double cpu_ms()
{
    return static_cast<double>(std::clock()) * 1e3 / CLOCKS_PER_SEC;
}

/// Puts the items that a run posts for files [first, last) into `channel`.
void post_files(TaskEventChannel& channel, CopyStats& stats, std::int64_t first, std::int64_t last)
{
    for (std::int64_t k = first; k < last; ++k) {
        const std::string name = fmt::format("IMG_{}.jpg", k % 9000);
        const std::string source = fmt::format("/home/user/사진/앨범 {}/{}", k / 500, name);
        channel.put(ProgressEvent{k + 1, FILES, fmt::format("복사 중... ({}/{})", k + 1, FILES), source});
        if (k >= 9000) {
            channel.put(LogMessage{LogType::RENAME, fmt::format("{} → IMG_{}_001.jpg", source, k % 9000)});
            ++stats.rename_count;
        } else {
            channel.put(LogMessage{LogType::SUCCESS, fmt::format("{} → /home/user/정리/{}", source, name)});
        }
        ++stats.success_count;
        stats.total_size += 3'000'000;
        channel.put(StatsEvent{stats});
    }
}

/// One whole run, `state.range(0)` files' worth of items per pass.
void BM_PumpFiftyThousandFileRun(benchmark::State& state)
{
    const std::int64_t files_per_pass = state.range(0);
    double longest_pass_ms = 0;
    double longest_pass_cpu_ms = 0;
    double total_pass_cpu_ms = 0;
    double longest_redraw_ms = 0;
    std::int64_t items = 0;
    std::int64_t passes = 0;

    for (auto _ : state) {
        // The summary at the end opens without waiting for an answer.
        AppGUI gui;
        gui.show();
        QCoreApplication::processEvents();
        TaskEventChannel& channel = gui.channel();
        CopyStats stats;

        channel.put(LogMessage{LogType::INFO, "이미지 검색을 시작합니다."});
        channel.put(ProgressEvent{0, 0, "이미지 검색 중...", ""});
        stats.search_count = FILES;
        channel.put(StatsEvent{stats});
        channel.put(LogMessage{LogType::INFO, "총 50000개의 이미지 파일을 발견했습니다. 복사를 시작합니다."});
        items += 4;

        for (std::int64_t first = 0; first < FILES; first += files_per_pass) {
            const std::int64_t last = std::min(FILES, first + files_per_pass);
            post_files(channel, stats, first, last);
            items += 3 * (last - first);
            if (last == FILES) {
                channel.put(LogMessage{LogType::DONE, "복사 작업이 완료되었습니다."});
                channel.put(CompleteEvent{.stats = stats, .is_cancelled = false});
                items += 2;
            }

            QElapsedTimer clock;
            const double cpu_before = cpu_ms();
            clock.start();
            gui.pump_events();
            const double pass_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            const double pass_cpu_ms = cpu_ms() - cpu_before;

            clock.restart();
            QCoreApplication::processEvents(); // the layout and drawing the pass left behind
            const double redraw_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;

            longest_pass_ms = std::max(longest_pass_ms, pass_ms);
            longest_pass_cpu_ms = std::max(longest_pass_cpu_ms, pass_cpu_ms);
            total_pass_cpu_ms += pass_cpu_ms;
            longest_redraw_ms = std::max(longest_redraw_ms, redraw_ms);
            ++passes;
        }
    }
    state.SetItemsProcessed(items);
    state.counters["passes"] = static_cast<double>(passes);
    state.counters["longest_pass_ms"] = longest_pass_ms;
    state.counters["longest_pass_cpu_ms"] = longest_pass_cpu_ms;
    // Items shown per second of pump CPU time, window building left out.
    state.counters["pump_items_per_cpu_s"] = static_cast<double>(items) / (total_pass_cpu_ms / 1e3);
    state.counters["longest_redraw_ms"] = longest_redraw_ms;
}
// 250 files per pass is a fast copier (5,000 files a second); 2,500 the pace
// of copying tiny files from cache; 50,000 everything at once, as after a
// pass held back behind a dialog.
BENCHMARK(BM_PumpFiftyThousandFileRun)->Arg(250)->Arg(2500)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

/// 50,000 items of one kind in one pass: 0 log records, 1 progress, 2 stats.
void BM_PumpOneKind(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        AppGUI gui;
        gui.show();
        QCoreApplication::processEvents();
        CopyStats stats;
        for (std::int64_t k = 0; k < FILES; ++k) {
            const std::string source = fmt::format("/home/user/사진/앨범 {}/IMG.jpg", k / 500);
            switch (state.range(0)) {
            case 0:
                gui.channel().put(LogMessage{LogType::SUCCESS, fmt::format("{} → /home/user/정리/IMG.jpg", source)});
                break;
            case 1: gui.channel().put(ProgressEvent{k + 1, FILES, "복사 중...", source}); break;
            default:
                ++stats.success_count;
                gui.channel().put(StatsEvent{stats});
                break;
            }
        }
        state.ResumeTiming();
        gui.pump_events();
    }
    state.SetItemsProcessed(state.iterations() * FILES);
}
BENCHMARK(BM_PumpOneKind)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
