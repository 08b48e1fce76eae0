// Peak memory of reading a capability object far over the XML reader's limit
// (300 MB by default), which the module must refuse before it converts or
// parses it. The simulator serves the object (ConnSim_SetCapability) and, to
// hand it out, copies it twice on its own account; that part is measured
// alone with a bare library call and taken off. What is left is the module's
// own share, printed against the object's size.
//
//   bench_capability_memory [--mib=N]
//
// Linux only: the peak comes from VmHWM, reset through /proc/self/clear_refs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connsim/ConnSimControl.h"
#include "connapi/ConnApi.h"
#include "device/SDKWrapper.h"
#include "platform/Text.h"
#include "source/Source.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhoneId = "usb\\bench-capability";

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Peak resident memory above the level at the start of `work`, in MiB.
template <class Work>
double PeakMiB(Work work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS");
    work();
    const long peak = StatusKiB("VmHWM");
    return before < 0 || peak < 0 ? -1 : (peak - before) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 300;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--mib=", 6) == 0) mib = std::strtoul(argv[i] + 6, nullptr, 10);

    const char* base = std::getenv("FX_BENCH_DIR");
    const fs::path root = fs::path(base ? base : fs::temp_directory_path().string()) /
                          ("fx-bench-capability-" + std::to_string(getpid()));
    fs::create_directories(root / "phone" / "C");
    std::ofstream(root / "phone" / "phone.ini") << "identifier=" << kPhoneId << "\nname=Bench\n";
    ConnSim_SetFarm(root.string().c_str());
    ConnSim_EnableTrace(0);

    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start() || !service->OpenDevice(plat::FromUtf8(kPhoneId))) {
        std::fprintf(stderr, "the simulated phone did not open\n");
        fs::remove_all(root);
        return 1;
    }
    {
        std::string object = "<Capability><General>";
        object.resize(mib << 20, 'a');
        ConnSim_SetCapability(reinterpret_cast<const uint8_t*>(object.data()), object.size());
    }

    // The simulator's own copies, through a handle of the bench's own.
    const std::u16string id = plat::FromUtf8(kPhoneId);
    uint32_t one = 0, fileSystem = 0, zero = 0;
    double library = -1;
    if (ConnAPI_300(plat::AsFx(id.c_str()), &one, &fileSystem, &zero) == 0) {
        library = PeakMiB([&] {
            ConnObjectRequest request{};
            request.type = ConnAPI_100(plat::AsFx(u"x-obex/capability"));
            uint8_t* data = nullptr;
            if (ConnAPI_320(fileSystem, &request, &data, 0, nullptr) == 0) ConnAPI_326(data);
        });
        ConnAPI_301(fileSystem);
    }

    std::vector<MemoryInfo> memories;
    bool read = true;
    const double module = PeakMiB([&] { read = ReadMemories(service, memories); });

    ConnSim_SetCapability(nullptr, 0);
    (void)CSDKWrapper::Shutdown();  // always completes
    fs::remove_all(root);

    std::printf("capability object of %zu MiB: %s; peak above the start %.1f MiB, of which the library's %.1f MiB\n",
                mib, read ? "read" : "refused", module, library);
    if (module < 0 || library < 0) {
        std::printf("capability peak memory: not measured\n");
        return 0;
    }
    const double own = module - library;
    const double ratio = own / static_cast<double>(mib);
    std::printf(
        "capability object, module's own peak / object size: %.1f MiB / %zu MiB = %.3f (target at most 0.05): %s\n",
        own, mib, ratio, !read && ratio <= 0.05 ? "met" : "NOT met");
    return 0;
}
