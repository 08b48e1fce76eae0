// Walking a simulated phone through EnumMediaItems and Next against find over
// the same folders, and the walk's peak memory for two phone sizes. Each walk
// runs in a child process of its own so that its peak is its own.
//
//   bench_media_walk [FILES]          the comparison (FILES defaults to 100000)
//   bench_media_walk --walk FARM ID   one walk of an existing farm in this
//                                     process, for a profiler
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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
        const fs::path folder = phone / "C" / "DCIM" / ("F" + std::to_string(f / 100)) / ("D" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < files / folders; ++i) std::ofstream(folder / ("IMG_" + std::to_string(i) + ".jpg"));
    }
    return {farm, "usb\\bench-" + std::to_string(files)};
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Walked {
    long items = -1;        // -1: the walk failed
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
    int pipefd[2];
    if (pipe(pipefd) != 0) return m;
    const pid_t child = fork();
    if (child == 0) {
        close(pipefd[0]);
        const Walked w = Walk(phone);
        if (write(pipefd[1], &w, sizeof w) != sizeof w) _exit(2);
        _exit(0);
    }
    close(pipefd[1]);
    if (read(pipefd[0], &m.walked, sizeof m.walked) != sizeof m.walked) m.walked = Walked{};
    close(pipefd[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    m.peakKiB = usage.ru_maxrss;
    return m;
}

double FindSeconds(const fs::path& folder, const std::string& action) {
    const std::string command = "find '" + folder.string() + "' -type f" + action + " > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    return Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--walk") == 0) {
        const Walked w = Walk(Phone{argv[2], argv[3]});
        std::printf("walk of %ld items: %.3f s after %.3f s opening the source\n", w.items, w.walkSeconds,
                    w.openSeconds);
        return w.items < 0 ? 1 : 0;
    }
    const fs::path root = fs::temp_directory_path() / ("fx-walk-bench-" + std::to_string(getpid()));
    const int large = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::printf("making phones of %d and %d files in folders of 100 ...\n", large / 10, large);
    const Phone small = MakePhone(root, large / 10, large / 1000);
    const Phone big = MakePhone(root, large, large / 100);
    // One walk each to warm the page cache, then the measured ones.
    WalkInChild(small);
    FindSeconds(big.farm, "");
    const Measured s = WalkInChild(small);
    const Measured b = WalkInChild(big);
    const double find = FindSeconds(big.farm, "");
    // What a listing has to tell of every file: its size and time.
    const double findStat = FindSeconds(big.farm, " -printf '%s %T@\\n'");
    for (const Measured* m : {&s, &b})
        std::printf("walk of %ld items: %.3f s (source opened in %.3f s before it), peak %ld KiB\n", m->walked.items,
                    m->walked.walkSeconds, m->walked.openSeconds, m->peakKiB);
    std::printf("find over the same folders: %.3f s; with each file's size and time: %.3f s\n", find, findStat);
    const double ratio = find > 0 ? b.walked.walkSeconds / find : 0;
    std::printf("walk vs find: %.2fx (target at most 2.00x): %s\n", ratio, ratio <= 2.0 ? "met" : "NOT met");
    if (findStat > 0) std::printf("walk vs find with sizes and times: %.2fx\n", b.walked.walkSeconds / findStat);
    std::printf("peak memory, %ld vs %ld items: %.2fx (%ld KiB more for %dx the folders)\n", b.walked.items,
                s.walked.items, s.peakKiB ? double(b.peakKiB) / double(s.peakKiB) : 0.0, b.peakKiB - s.peakKiB, 10);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
