// Copies off a simulated phone through CSDKWrapper::CopyFromPhone against cp
// of the same files in the same run: one file of 1 GiB, and 10,000 files of
// 4 KiB. Phone, copies and cp's copies all live in one temporary folder, so
// both sides copy within one file system.
//
//   bench_phone_copy [--large-mib=N] [--small-files=N] [benchmark flags]
//
// The folder is made under $FX_BENCH_DIR, else the system's temporary folder,
// and removed at the end.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "connsim/ConnSimControl.h"
#include "device/SDKWrapper.h"
#include "platform/Text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhoneId = "usb\\bench-copy";

struct Setup {
    fs::path root;
    fs::path memory;  // the phone's C:
    int smallFiles = 10000;
    uint64_t largeBytes = uint64_t{1} << 30;
    std::vector<std::string> smallNames;
};

Setup& Data() {
    static Setup setup;
    return setup;
}

std::string SmallName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
    return name;
}

// Data that no file system can store as holes or compress away.
void WriteFile(const fs::path& path, uint64_t bytes, std::mt19937_64& random) {
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(path, std::ios::binary);
    while (bytes > 0) {
        const uint64_t n = std::min<uint64_t>(bytes, block.size() * sizeof(uint64_t));
        for (size_t i = 0; i < (n + 7) / 8; ++i) block[i] = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

void MakePhone(Setup& s) {
    const fs::path phone = s.root / "farm" / "phone";
    s.memory = phone / "C";
    fs::create_directories(s.memory / "Large");
    fs::create_directories(s.memory / "Small");
    std::ofstream(phone / "phone.ini") << "identifier=" << kPhoneId << "\nname=Bench\n";
    std::mt19937_64 random(42);
    WriteFile(s.memory / "Large" / "VID_0001.mp4", s.largeBytes, random);
    for (int i = 0; i < s.smallFiles; ++i) {
        s.smallNames.push_back(SmallName(i));
        WriteFile(s.memory / "Small" / s.smallNames.back(), 4096, random);
    }
}

bool Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fresh, empty destination folder, made while the clock is stopped.
fs::path FreshTarget(benchmark::State& state, const char* name) {
    state.PauseTiming();
    const fs::path target = Data().root / name;
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::create_directories(target);
    state.ResumeTiming();
    return target;
}

void Clear(benchmark::State& state, const fs::path& target) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    state.ResumeTiming();
}

CSDKWrapper* OpenPhone(benchmark::State& state) {
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start() || !service->OpenDevice(plat::FromUtf8(kPhoneId))) {
        state.SkipWithError("the simulated phone could not be opened");
        return nullptr;
    }
    return service;
}

// What a host's progress routine does when nobody cancels.
bool FXAPI KeepGoing(ProgressInfo*) { return true; }

bool CopyOff(CSDKWrapper& service, const std::u16string& phonePath, const fs::path& target) {
    return service.CopyFromPhone(phonePath, plat::FromUtf8(target.string()), &KeepGoing);
}

void BM_PhoneLargeFile(benchmark::State& state) {
    CSDKWrapper* service = OpenPhone(state);
    if (!service) return;
    for (auto _ : state) {
        const fs::path target = FreshTarget(state, "out-phone");
        if (!CopyOff(*service, u"C:\\Large\\VID_0001.mp4", target / "VID_0001.mp4"))
            state.SkipWithError("copy failed");
        Clear(state, target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().largeBytes));
}

void BM_CpLargeFile(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path target = FreshTarget(state, "out-cp");
        if (!Run({"cp", (Data().memory / "Large" / "VID_0001.mp4").string(), (target / "VID_0001.mp4").string()}))
            state.SkipWithError("cp failed");
        Clear(state, target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().largeBytes));
}

void BM_PhoneSmallFiles(benchmark::State& state) {
    CSDKWrapper* service = OpenPhone(state);
    if (!service) return;
    for (auto _ : state) {
        const fs::path target = FreshTarget(state, "out-phone");
        for (const std::string& name : Data().smallNames) {
            if (!CopyOff(*service, u"C:\\Small\\" + plat::FromUtf8(name), target / name)) {
                state.SkipWithError("copy failed");
                break;
            }
        }
        Clear(state, target);
    }
    state.SetItemsProcessed(state.iterations() * Data().smallFiles);
}

// The simulator alone, called from this thread: what the module adds to it
// is the difference to the BM_Phone benchmarks.
class Library {
public:
    explicit Library(benchmark::State& state) {
        uint32_t one = 1, zero = 0;
        const std::u16string id = plat::FromUtf8(kPhoneId);
        if (ConnAPI_10(10, 0, 0) != 0 || ConnAPI_300(plat::AsFx(id.c_str()), &one, &fileSystem_, &zero) != 0) {
            state.SkipWithError("the simulated phone could not be opened");
            fileSystem_ = 0;
        }
    }
    ~Library() {
        if (fileSystem_) ConnAPI_301(fileSystem_);
        ConnAPI_11(0);
    }
    explicit operator bool() const { return fileSystem_ != 0; }
    bool CopyOff(const std::u16string& folder, const std::string& name, const fs::path& target) const {
        const std::u16string file = plat::FromUtf8(name), to = plat::FromUtf8(target.string());
        return ConnAPI_318(fileSystem_, conn::kCopyPhoneToPc, plat::AsFx(file.c_str()), plat::AsFx(folder.c_str()),
                           plat::AsFx(to.c_str())) == 0;
    }

private:
    uint32_t fileSystem_ = 0;
};

void BM_LibraryLargeFile(benchmark::State& state) {
    const Library library(state);
    if (!library) return;
    for (auto _ : state) {
        const fs::path target = FreshTarget(state, "out-library");
        if (!library.CopyOff(u"\\\\C:\\Large\\", "VID_0001.mp4", target / "VID_0001.mp4"))
            state.SkipWithError("copy failed");
        Clear(state, target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().largeBytes));
}

void BM_LibrarySmallFiles(benchmark::State& state) {
    const Library library(state);
    if (!library) return;
    for (auto _ : state) {
        const fs::path target = FreshTarget(state, "out-library");
        for (const std::string& name : Data().smallNames) {
            if (!library.CopyOff(u"\\\\C:\\Small\\", name, target / name)) {
                state.SkipWithError("copy failed");
                break;
            }
        }
        Clear(state, target);
    }
    state.SetItemsProcessed(state.iterations() * Data().smallFiles);
}

void BM_CpSmallFiles(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path target = FreshTarget(state, "out-cp");
        if (!Run({"cp", "-r", (Data().memory / "Small").string(), (target / "Small").string()}))
            state.SkipWithError("cp failed");
        Clear(state, target);
    }
    state.SetItemsProcessed(state.iterations() * Data().smallFiles);
}

// Each copy takes long enough that a few rounds tell; the rounds of the
// benchmarks are interleaved so that a slow moment of the disk hits both.
constexpr int kRounds = 7;
BENCHMARK(BM_PhoneLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRounds);
BENCHMARK(BM_LibraryLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRounds);
BENCHMARK(BM_CpLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRounds);
BENCHMARK(BM_PhoneSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRounds);
BENCHMARK(BM_LibrarySmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRounds);
BENCHMARK(BM_CpSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRounds);

}  // namespace

int main(int argc, char** argv) {
    Setup& s = Data();
    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--large-mib=", 12) == 0)
            s.largeBytes = std::strtoull(argv[i] + 12, nullptr, 10) << 20;
        else if (std::strncmp(argv[i], "--small-files=", 14) == 0)
            s.smallFiles = std::atoi(argv[i] + 14);
        else
            args.push_back(argv[i]);
    }
    const char* base = std::getenv("FX_BENCH_DIR");
    s.root = (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("fx-copy-bench-" + std::to_string(getpid()));
    std::printf("making a phone with %llu MiB in one file and %d files of 4 KiB in %s ...\n",
                static_cast<unsigned long long>(s.largeBytes >> 20), s.smallFiles, s.root.c_str());
    std::fflush(stdout);
    MakePhone(s);
    ConnSim_EnableTrace(0);
    ConnSim_SetFarm((s.root / "farm").string().c_str());

    RatioReporter& reporter = RunBenchmarks(static_cast<int>(args.size()), args.data());
    (void)CSDKWrapper::Shutdown();  // always completes
    // Throughput is bytes over time, so cp's time over ours is our share of its throughput.
    const double phoneLarge = reporter.NanosPerIteration("BM_PhoneLargeFile");
    const double cpLarge = reporter.NanosPerIteration("BM_CpLargeFile");
    if (phoneLarge > 0 && cpLarge > 0) {
        const double share = cpLarge / phoneLarge;
        std::printf("large file: %.0f MiB/s through the phone, %.0f MiB/s by cp: %.0f%% of cp's throughput "
                    "(target at least 90%%): %s\n",
                    double(s.largeBytes) / 1048576.0 / (phoneLarge / 1e9), double(s.largeBytes) / 1048576.0 / (cpLarge / 1e9),
                    share * 100, share >= 0.9 ? "met" : "NOT met");
    } else {
        std::printf("large file: not measured\n");
    }
    const double libraryLarge = reporter.NanosPerIteration("BM_LibraryLargeFile");
    if (libraryLarge > 0 && cpLarge > 0)
        std::printf("  the simulated library alone: %.0f%% of cp's throughput\n", cpLarge / libraryLarge * 100);
    reporter.PrintRatio("small files, phone vs cp", "BM_PhoneSmallFiles", "BM_CpSmallFiles", 1.3);
    const double library = reporter.NanosPerIteration("BM_LibrarySmallFiles");
    const double cpSmall = reporter.NanosPerIteration("BM_CpSmallFiles");
    if (library > 0 && cpSmall > 0)
        std::printf("  of which the simulated library alone: %.2fx cp\n", library / cpSmall);
    std::error_code ec;
    fs::remove_all(s.root, ec);
    return 0;
}
