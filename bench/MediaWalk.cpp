// Walking a simulated phone through the module (opening the source, then
// EnumMediaItems and every Next) against find listing the same folders with
// each file's size and time, in turns, with the median and min-max of each;
// and the walk's peak memory for two phone sizes. Each walk runs in a child
// process of its own so that its peak is its own. The whole `fxhost ls --flat`
// is compared with find by bench/targets.py.
//
//   bench_media_walk [FILES [ROUNDS]] the comparison (100000 files, 5 rounds)
//   bench_media_walk --walk FARM ID   one walk of an existing farm in this
//                                     process, for a profiler
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

#include "bench/InChild.h"
#include "connsim/ConnSimControl.h"
#include "device/SDKWrapper.h"
#include "media/FileTypeTable.h"
#include "plugin/SourceFactory.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

struct Phone {
    fs::path farm;
    std::string id;
};

Phone MakePhone(const fs::path& root, int files, int folders) {
    const fs::path farm = root / ("farm-" + std::to_string(files));
    const fs::path phone = farm / "phone";
    fs::create_directories(phone / "C");
    std::ofstream(phone / "phone.ini") << "identifier=usb\\bench-" << files << "\nname=Bench\n";
    for (int f = 0; f < folders; ++f) {
        char top[32], sub[32];
        std::snprintf(top, sizeof top, "F%d", f / 100);
        std::snprintf(sub, sizeof sub, "D%d", f);
        const fs::path folder = phone / "C" / "DCIM" / top / sub;
        fs::create_directories(folder);
        for (int i = 0; i < files / folders; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%d.jpg", i);
            std::ofstream(folder / name);
        }
    }
    return {farm, "usb\\bench-" + std::to_string(files)};
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Walked {
    long items = -1;         // -1: the walk failed
    double openSeconds = 0;  // starting the service and creating the source
    double walkSeconds = 0;  // EnumMediaItems and every Next
};

// The walk in this process.
Walked Walk(const Phone& phone) {
    Walked w;
    const auto start = std::chrono::steady_clock::now();
    ConnSim_EnableTrace(0);
    ConnSim_SetFarm(phone.farm.string().c_str());
    ConnSim_Refresh();
    FileTypeTable() = {FileTypeEntry{u"jpg", 1}};
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start()) return w;
    ISource* source = nullptr;
    const std::u16string id = plat::FromUtf8(phone.id);
    if (CreateSourceFor(plat::AsFx(id.c_str()), &source) != FX_OK) return w;
    const auto opened = std::chrono::steady_clock::now();
    w.openSeconds = Seconds(opened - start);
    IEnumMediaItem* items = nullptr;
    if (source->EnumMediaItems(8, &items, false) != FX_OK) return w;
    MediaItemRecord record{};
    record.size = FX_MEDIA_ITEM_RECORD_SIZE;
    long n = 0;
    while (items->Next(&record) == FX_OK) {
        record.item->Release();
        ++n;
    }
    items->Release();
    w.walkSeconds = Seconds(std::chrono::steady_clock::now() - opened);
    w.items = n;
    source->Release();
    (void)CSDKWrapper::Shutdown();  // always completes
    return w;
}

struct Measured {
    Walked walked;
    long peakKiB = 0;
};

// Runs the walk in a child; its peak resident size comes back with it.
Measured WalkInChild(const Phone& phone) {
    Measured m;
    if (!RunInChild([&] { return Walk(phone); }, m.walked, m.peakKiB)) m.walked = Walked{};
    return m;
}

// find as a process of its own, its output thrown away, like the walk's.
double FindSeconds(const fs::path& folder) {
    std::vector<std::string> args = {"find", folder.string(), "-printf", "%s %T@ %p\n"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (e != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return Seconds(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Spread(const std::vector<double>& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s [%.3f-%.3f]", Median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--walk") == 0) {
        const Walked w = Walk(Phone{argv[2], argv[3]});
        std::printf("walk of %ld items: %.3f s after %.3f s opening the source\n", w.items, w.walkSeconds,
                    w.openSeconds);
        return w.items < 0 ? 1 : 0;
    }
    const int large = std::max(1000, argc > 1 ? std::atoi(argv[1]) : 100000);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const char* base = std::getenv("FX_BENCH_DIR");
    const fs::path root =
        (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("fx-walk-bench-" + std::to_string(getpid()));
    std::printf("bench_media_walk: phones of %d and %d files in folders of 100, %d rounds\n", large / 10, large,
                rounds);
    std::fflush(stdout);
    const Phone small = MakePhone(root, large / 10, large / 1000);
    const Phone big = MakePhone(root, large, large / 100);
    // One of each to warm the page cache, then rounds that take turns.
    WalkInChild(big);
    FindSeconds(big.farm);
    std::vector<double> whole, open, walk, find;
    long items = -1;
    for (int r = 0; r < rounds; ++r) {
        const bool findFirst = r % 2 == 1;
        if (findFirst) find.push_back(FindSeconds(big.farm));
        const Measured m = WalkInChild(big);
        items = m.walked.items;
        open.push_back(m.walked.openSeconds);
        walk.push_back(m.walked.walkSeconds);
        whole.push_back(m.walked.openSeconds + m.walked.walkSeconds);
        if (!findFirst) find.push_back(FindSeconds(big.farm));
    }
    const Measured s = WalkInChild(small);
    const Measured b = WalkInChild(big);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (items != large || Median(find) <= 0) {
        std::printf("the walk found %ld of %d files, or find failed\n", items, large);
        return 1;
    }
    std::printf("module walk of %ld items: %s (opening the source %s, the walk %s)\n", items, Spread(whole).c_str(),
                Spread(open).c_str(), Spread(walk).c_str());
    std::printf("find -printf '%%s %%T@ %%p\\n' over the same folders: %s\n", Spread(find).c_str());
    const double ratio = Median(whole) / Median(find);
    std::printf("module walk vs find -printf: %.2fx (target at most 1.15x): %s\n", ratio,
                ratio <= 1.15 ? "met" : "not met");
    std::printf("peak memory of the walk: %.1f MB at %ld items, %.1f MB at %ld: %.2fx\n", b.peakKiB / 1024.0,
                b.walked.items, s.peakKiB / 1024.0, s.walked.items, s.peakKiB ? double(b.peakKiB) / s.peakKiB : 0.0);
    return 0;
}
