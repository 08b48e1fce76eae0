// NormaliseFolderList on the lists a hostile device profile can hold: at 10,000,
// 100,000 and 400,000 entries (about what the 16 MB profile limit admits), a
// mix of distinct folders, repeats and folders below others, shuffled. Prints
// how the time grows from 10,000 to 100,000 entries against n log n growth.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "bench/RatioReporter.h"
#include "media/FolderRules.h"

namespace {

FolderList MakeList(size_t n) {
    std::mt19937 random(static_cast<unsigned>(n));
    FolderList list;
    list.reserve(n);
    std::uniform_int_distribution<int> kind(0, 9);
    for (size_t i = 0; i < n; ++i) {
        const int k = kind(random);
        if (k == 0 && !list.empty()) {
            list.push_back(list[random() % list.size()]);  // a repeat
        } else if (k <= 2 && !list.empty()) {
            list.push_back(list[random() % list.size()] + u"\\sub" + std::u16string(1, u'a' + k));  // below another
        } else {
            char name[48];
            std::snprintf(name, sizeof name, "c:\\data\\media\\folder%08x", static_cast<unsigned>(random()));
            list.emplace_back(name, name + std::char_traits<char>::length(name));
        }
    }
    std::shuffle(list.begin(), list.end(), random);
    return list;
}

void BM_NormaliseFolderList(benchmark::State& state) {
    const FolderList source = MakeList(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        FolderList list = source;
        state.ResumeTiming();
        NormaliseFolderList(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NormaliseFolderList)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    RatioReporter& reporter = RunBenchmarks(argc, argv);
    const double small = reporter.NanosPerIteration("BM_NormaliseFolderList/10000/real_time");
    const double large = reporter.NanosPerIteration("BM_NormaliseFolderList/100000/real_time");
    const double huge = reporter.NanosPerIteration("BM_NormaliseFolderList/400000/real_time");
    if (small == 0 || large == 0) {
        std::printf("folder list growth: not measured\n");
        return 0;
    }
    const double nLogN = (100000 * std::log(100000.0)) / (10000 * std::log(10000.0));
    const double growth = large / small;
    // Well above 1 means the work grows faster than n log n (10x for 10x
    // entries would be linear, 100x quadratic).
    std::printf(
        "folder list 10,000 -> 100,000 entries: time x%.2f, n log n x%.2f, ratio %.2f (target at most 1.5): %s\n",
        growth, nLogN, growth / nLogN, growth / nLogN <= 1.5 ? "met" : "NOT met");
    if (huge != 0)
        std::printf("folder list of 400,000 entries: %.0f ms (target well under 1000 ms): %s\n", huge / 1e6,
                    huge < 0.5e9 ? "met" : "NOT met");
    return 0;
}
