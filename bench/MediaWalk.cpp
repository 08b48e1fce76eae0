// Walking a simulated phone through EnumMediaItems and Next against find over
// the same folders, and the walk's peak memory for two phone sizes. Each walk
// runs in a child process of its own so that its peak is its own.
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
#include "plugin/FileTypeTable.h"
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

// The walk in this process: items seen, or -1.
long Walk(const Phone& phone) {
    ConnSim_EnableTrace(0);
    ConnSim_SetFarm(phone.farm.string().c_str());
    ConnSim_Refresh();
    FileTypeTable() = {FileTypeEntry{u"jpg", 1}};
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start()) return -1;
    ISource* source = nullptr;
    const std::u16string id = plat::FromUtf8(phone.id);
    if (CreateSourceFor(plat::AsFx(id.c_str()), &source) != FX_OK) return -1;
    IEnumMediaItem* items = nullptr;
    if (source->EnumMediaItems(8, &items, false) != FX_OK) return -1;
    MediaItemRecord record{};
    record.size = FX_MEDIA_ITEM_RECORD_SIZE;
    long n = 0;
    while (items->Next(&record) == FX_OK) {
        record.item->Release();
        ++n;
    }
    items->Release();
    source->Release();
    CSDKWrapper::Shutdown();
    return n;
}

struct Measured {
    double seconds = 0;
    long items = 0;
    long peakKiB = 0;
};

// Runs the walk in a child; its peak resident size comes back with it.
Measured WalkInChild(const Phone& phone) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(pipefd[0]);
        const long n = Walk(phone);
        if (write(pipefd[1], &n, sizeof n) != sizeof n) _exit(2);
        _exit(0);
    }
    close(pipefd[1]);
    Measured m;
    if (read(pipefd[0], &m.items, sizeof m.items) != sizeof m.items) m.items = -1;
    close(pipefd[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    m.seconds = Seconds(std::chrono::steady_clock::now() - start);
    m.peakKiB = usage.ru_maxrss;
    return m;
}

double FindSeconds(const fs::path& folder) {
    const std::string command = "find '" + folder.string() + "' -type f > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    return Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = fs::temp_directory_path() / ("fx-walk-bench-" + std::to_string(getpid()));
    const int large = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::printf("making phones of %d and %d files in folders of 100 ...\n", large / 10, large);
    const Phone small = MakePhone(root, large / 10, large / 1000);
    const Phone big = MakePhone(root, large, large / 100);
    // One walk each to warm the page cache, then the measured ones.
    WalkInChild(small);
    FindSeconds(big.farm);
    const Measured s = WalkInChild(small);
    const Measured b = WalkInChild(big);
    const double find = FindSeconds(big.farm);
    std::printf("walk of %ld items: %.3f s, peak %ld KiB\n", s.items, s.seconds, s.peakKiB);
    std::printf("walk of %ld items: %.3f s, peak %ld KiB\n", b.items, b.seconds, b.peakKiB);
    std::printf("find over the same folders: %.3f s\n", find);
    const double ratio = find > 0 ? b.seconds / find : 0;
    std::printf("walk vs find: %.2fx (target at most 2.00x): %s\n", ratio, ratio <= 2.0 ? "met" : "NOT met");
    std::printf("peak memory, %ld vs %ld items: %.2fx (%ld KiB more for %dx the folders)\n", b.items, s.items,
                s.peakKiB ? double(b.peakKiB) / double(s.peakKiB) : 0.0, b.peakKiB - s.peakKiB, 10);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
