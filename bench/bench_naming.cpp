// How long naming takes when one name comes back again and again: the
// n-th copy of a name must not cost n look-ups.

#include "copier.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path make_empty_folder()
{
    std::string pattern = (fs::temp_directory_path() / "pelmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

/// A folder held open, as a run holds its output folder.
struct HeldFolder {
    explicit HeldFolder(const fs::path& dir)
    {
        std::error_code ec;
        folder.open(dir, ec);
        if (ec) {
            std::abort();
        }
    }
    pelmora::platform::OutputFolder folder;
};

/// `state.range(0)` files all named photo.jpg into one empty folder.
void BM_NameManyFilesOfOneName(benchmark::State& state)
{
    const fs::path out = make_empty_folder();
    const auto count = static_cast<std::int64_t>(state.range(0));
    const pelmora::PathString name("photo.jpg");
    const HeldFolder held(out);
    for (auto _ : state) {
        pelmora::ExistingNames names;
        for (std::int64_t i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(pelmora::get_unique_target_path(held.folder, name, names));
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    fs::remove_all(out);
}
BENCHMARK(BM_NameManyFilesOfOneName)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

/// Distinct names: the usual run, one set look-up and one existence test each.
void BM_NameDistinctFiles(benchmark::State& state)
{
    const fs::path out = make_empty_folder();
    const auto count = static_cast<std::int64_t>(state.range(0));
    const HeldFolder held(out);
    for (auto _ : state) {
        pelmora::ExistingNames names;
        for (std::int64_t i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(
                pelmora::get_unique_target_path(held.folder, "img" + std::to_string(i) + ".jpg", names));
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    fs::remove_all(out);
}
BENCHMARK(BM_NameDistinctFiles)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
