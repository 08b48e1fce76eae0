// Where the time of one file's copy goes, layer by layer, on a phone of 10,000
// files of 4 KiB in 20 folders and one large file:
//   library   the simulated library's copy alone, called from one thread
//   channel   + the request channel (CSDKWrapper::CopyFromPhone with a progress callback)
//   item      + the media item (IMediaItem::CopyTo: destination checks, probe,
//             free space) and the commit fxhost makes (a rename to the final name)
//   plain     the same work without a phone: read, write under a temporary
//             name, rename; the floor any copier that commits safely pays
// Each run is a process of its own (its peak memory is its own); the rounds of
// the modes are interleaved and each mode prints the median and min-max of its
// wall and CPU time (CPU of every thread of the process). What fxhost adds
// around the item (its plan, report, stat) is measured by bench/targets.py.
//
//   bench_phone_copy [--quick] [--small-files=N] [--large-mib=N] [--rounds=N]
//
// Everything lives under $FX_BENCH_DIR, else the system's temporary folder,
// and is removed at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/InChild.h"
#include "connsim/ConnSimControl.h"
#include "device/SDKWrapper.h"
#include "host/FxInterfaces.h"
#include "platform/Text.h"
#include "media/FileTypeTable.h"
#include "plugin/SourceFactory.h"

namespace fs = std::filesystem;

namespace {

// MakePhone writes this identifier into phone.ini and the library, channel and item runs open the
// phone by it, so both sides must use the same string.
constexpr const char* kPhoneId = "usb\\bench-copy";
// MakePhone fills this many DCIM folders and MakeFolders creates the same ones under the target;
// both count with it, so the copies find their folders in place.
constexpr int kFolders = 20;

// Filled in by main and MakePhone before the first run. Children get it through fork, so a change
// a child made to it would not reach the parent.
struct Setup {
    fs::path root, farm, memory;
    int smallFiles = 10000;
    uint64_t largeBytes = uint64_t{256} << 20;
    int rounds = 5;
    std::vector<std::string> small;  // paths below C:, with '/'
};

// Writes pseudo-random bytes in pieces of at most 1 MiB (131,072 words of 8 bytes). The generator
// is passed by reference and moves on, so files written one after another differ in content.
void WriteFile(const fs::path& path, uint64_t bytes, std::mt19937_64& random) {
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    while (bytes > 0) {
        const uint64_t n = std::min<uint64_t>(bytes, block.size() * sizeof(uint64_t));
        // Rounded up to whole words so that a tail is covered too: 4096 bytes take 512 words, 5
        // bytes take one, of which the write below uses only 5 bytes.
        for (size_t i = 0; i < (n + 7) / 8; ++i) block[i] = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

// Builds the farm once for all runs and sets s.memory and s.small, which the runs read. The large
// video and the small files share one phone, so a walk of it meets both.
void MakePhone(Setup& s) {
    const fs::path phone = s.farm / "phone";
    s.memory = phone / "C";
    fs::create_directories(s.memory / "Videos");
    std::ofstream(phone / "phone.ini") << "identifier=" << kPhoneId << "\nname=Bench\n";
    // A fixed seed gives the same file contents on every start of the bench with the same sizes.
    std::mt19937_64 random(42);
    WriteFile(s.memory / "Videos" / "VID_0001.mp4", s.largeBytes, random);
    // Whole files per folder; a remainder is dropped. 1,010 files asked for become 50 in each of
    // 20 folders, 1,000 in all, and main prints the count rounded the same way.
    const int per = s.smallFiles / kFolders;
    for (int f = 0; f < kFolders; ++f) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "DCIM/%03d_BENCH", f);
        fs::create_directories(s.memory / folder);
        for (int i = 0; i < per; ++i) {
            char name[64];
            // The number runs on across folders: with 500 files in each, folder 1 starts at
            // IMG_000500.jpg.
            std::snprintf(name, sizeof name, "%s/IMG_%06d.jpg", folder, f * per + i);
            s.small.emplace_back(name);
            WriteFile(s.memory / name, 4096, random);
        }
    }
}

// Turns a path of Setup::small into the phone's form: DCIM/000_BENCH/IMG_000000.jpg becomes
// C:\DCIM\000_BENCH\IMG_000000.jpg.
std::u16string PhonePath(const std::string& below) {
    std::string p = "C:\\" + below;
    std::replace(p.begin(), p.end(), '/', '\\');
    return plat::FromUtf8(p);
}

// User plus system time of the whole process, so work done on another thread while the caller
// waits is counted as well.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Ignores the progress and returns true to every call. The channel and item runs both pass it, so
// the two are compared with a callback in place.
bool FXAPI KeepGoing(ProgressInfo*) { return true; }

struct Timing {
    double wall = -1, cpu = 0;  // wall < 0: the run failed
};

// Times the copy loop only: everything it needs is set up before.
template <class Loop>
Timing Timed(Loop&& loop) {
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // A failed loop gives the default Timing, whose wall of -1 is what Case takes for failure; the
    // time spent until then is dropped.
    if (!loop()) return {};
    // A braced list is evaluated from left to right, so the wall clock is read before the CPU time
    // and the cost of getrusage stays out of the wall time.
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), CpuSeconds() - cpu0};
}

// The values serve as indexes: into kModeNames, into the arrays of Case, which casts 0 to 3 back
// to a Mode, and as the fixed 3 for plain and 0 to 2 in the per-file line. A new or moved mode
// must change all of these.
enum class Mode { Library, Channel, Item, Plain };
const char* const kModeNames[] = {"library", "channel", "item", "plain"};

// Mirrors the phone's folders under the target, since the plain copy and the renames create none.
// It runs before the child starts, so no mode is timed for it.
void MakeFolders(const fs::path& target, bool large) {
    if (large) {
        fs::create_directories(target / "Videos");
        return;
    }
    for (int f = 0; f < kFolders; ++f) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "DCIM/%03d_BENCH", f);
        fs::create_directories(target / folder);
    }
}

Timing RunLibrary(const Setup& s, const std::vector<std::string>& files, const fs::path& target) {
    uint32_t one = 1, zero = 0, fileSystem = 0;
    const std::u16string id = plat::FromUtf8(kPhoneId);
    // Each copy below needs the handle that ConnAPI_300 writes to fileSystem, so a nonzero result
    // from either call ends the run as failed before anything is timed.
    if (ConnAPI_10(10, 0, 0) != 0 || ConnAPI_300(plat::AsFx(id.c_str()), &one, &fileSystem, &zero) != 0) return {};
    // The arguments in the library's form, made before the clock starts.
    struct Call {
        std::u16string name, folder, to;
    };
    std::vector<Call> calls;
    for (const std::string& f : files) {
        // Every path in the lists has a folder, so a slash is always found. Videos/VID_0001.mp4
        // splits into the name VID_0001.mp4 and the folder \\C:\Videos\, with two backslashes in
        // front and one behind.
        const size_t at = f.rfind('/');
        std::u16string folder = u"\\\\" + PhonePath(f.substr(0, at)) + u"\\";
        calls.push_back({plat::FromUtf8(f.substr(at + 1)), std::move(folder), plat::FromUtf8((target / f).string())});
    }
    (void)s;
    const Timing t = Timed([&] {
        for (const Call& c : calls)
            if (ConnAPI_318(fileSystem, conn::kCopyPhoneToPc, plat::AsFx(c.name.c_str()), plat::AsFx(c.folder.c_str()),
                            plat::AsFx(c.to.c_str())) != 0)
                return false;
        return true;
    });
    ConnAPI_301(fileSystem);
    ConnAPI_11(0);
    return t;
}

// Unlike RunLibrary, this passes the phone path whole. Both paths are converted before the clock
// starts, so the loop times the calls alone, and the first failed copy fails the run.
Timing RunChannel(const std::vector<std::string>& files, const fs::path& target) {
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start() || !service->OpenDevice(plat::FromUtf8(kPhoneId))) return {};
    std::vector<std::pair<std::u16string, std::u16string>> calls;
    for (const std::string& f : files) calls.emplace_back(PhonePath(f), plat::FromUtf8((target / f).string()));
    const Timing t = Timed([&] {
        for (const auto& [from, to] : calls)
            if (!service->CopyFromPhone(from, to, &KeepGoing)) return false;
        return true;
    });
    (void)CSDKWrapper::Shutdown();  // always completes
    return t;
}

// The items as the host gets them from a walk; the walk is not timed.
Timing RunItem(const std::vector<std::string>& files, const fs::path& target) {
    // The type numbers here are the bits asked for in EnumMediaItems below (1 | 4), so both the
    // photos and the video are listed. The table is set before the source is made.
    FileTypeTable() = {FileTypeEntry{u"jpg", 1}, FileTypeEntry{u"mp4", 4}};
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start()) return {};
    ISource* source = nullptr;
    const std::u16string id = plat::FromUtf8(kPhoneId);
    if (CreateSourceFor(plat::AsFx(id.c_str()), &source) != FX_OK) return {};
    IEnumMediaItem* items = nullptr;
    if (source->EnumMediaItems(1 | 4, &items, false) != FX_OK) return {};
    // The walk lists the whole phone, but a run copies either the small files or the video. The
    // sorted list lets a binary search drop the others, in about 14 comparisons for 10,000 names.
    std::vector<std::string> wanted(files.begin(), files.end());
    std::sort(wanted.begin(), wanted.end());
    // Holds the reference that Next handed out; it is released after the timing, while unwanted
    // items are released during the walk.
    struct Copy {
        IMediaItem* item;
        std::u16string partial;
        fs::path partialPath, finalPath;
    };
    std::vector<Copy> copies;
    MediaItemRecord record{};
    record.size = FX_MEDIA_ITEM_RECORD_SIZE;
    while (items->Next(&record) == FX_OK) {
        IMediaItemProperties* properties = nullptr;
        FxChar path[260]{};
        if (record.item->QueryInterface(FX_IF_MEDIA_ITEM_PROPERTIES, reinterpret_cast<void**>(&properties))) {
            properties->GetPath(path, 260);
            properties->Release();
        }
        std::string below = plat::ToUtf8(plat::FromFx(path)).substr(3);  // after "C:\"
        std::replace(below.begin(), below.end(), '\\', '/');
        if (!std::binary_search(wanted.begin(), wanted.end(), below)) {
            record.item->Release();
            continue;
        }
        const fs::path finalPath = target / below;
        fs::path partialPath = finalPath;
        // Appends to the file name itself, giving IMG_000000.jpg.partial beside the final file;
        // the operator /= would have made a path below it.
        partialPath += ".partial";
        copies.push_back({record.item, plat::FromUtf8(partialPath.string()), partialPath, finalPath});
    }
    items->Release();
    // A walk that missed files would leave less to copy and look faster, so a differing count
    // fails the run.
    if (copies.size() != files.size()) return {};
    const Timing t = Timed([&] {
        for (const Copy& c : copies) {
            if (c.item->CopyTo(plat::AsFx(c.partial.c_str()), false, &KeepGoing) != FX_OK) return false;
            // The commit is part of the timed work, as it is in PlainCopy, so the two modes can be
            // compared.
            if (std::rename(c.partialPath.c_str(), c.finalPath.c_str()) != 0) return false;
        }
        return true;
    });
    // Items go first, then the source, and only then is the service shut down; all of it is
    // outside the clock.
    for (const Copy& c : copies) c.item->Release();
    source->Release();
    (void)CSDKWrapper::Shutdown();  // always completes
    return t;
}

// Copies through the caller's buffer, and gives the file its final name only after all the data is
// written and the close succeeded. A partial file left by a failure goes when MeasureInChild
// clears the target.
bool PlainCopy(const fs::path& from, const fs::path& partial, const fs::path& to, std::vector<char>& buffer) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes the open fail if the partial name already exists, so a leftover is never
    // written over.
    const int out = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n == 0) break;
        // A short write counts as a failure, like a read error; it is not continued.
        if (n < 0 || write(out, buffer.data(), static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(in);
    // close stands first so that it runs even when the copy has already failed, and an error it
    // reports fails the copy.
    ok = close(out) == 0 && ok;
    return ok && std::rename(partial.c_str(), to.c_str()) == 0;
}

// Reads the files straight from the folder behind the simulated phone. One 1 MiB buffer, made
// before the clock starts, serves all the files.
Timing RunPlain(const Setup& s, const std::vector<std::string>& files, const fs::path& target) {
    std::vector<char> buffer(1 << 20);
    std::vector<std::array<fs::path, 3>> calls;
    for (const std::string& f : files) {
        fs::path partial = target / f;
        partial += ".partial";
        calls.push_back({s.memory / f, partial, target / f});
    }
    return Timed([&] {
        for (const auto& [from, partial, to] : calls)
            if (!PlainCopy(from, partial, to, buffer)) return false;
        return true;
    });
}

struct Measured {
    Timing timing;
    long peakKiB = 0;
};

// Runs one mode once, from an empty target to an empty target, so that every run meets the same
// state and O_EXCL finds no old files. The target must lie outside the farm, because it is deleted
// before and after.
Measured MeasureInChild(const Setup& s, Mode mode, bool large, const fs::path& target) {
    std::error_code ec;
    fs::remove_all(target, ec);
    MakeFolders(target, large);
    const std::vector<std::string> files = large ? std::vector<std::string>{"Videos/VID_0001.mp4"} : s.small;
    Measured m;
    if (!RunInChild(
            [&] {
                ConnSim_EnableTrace(0);
                ConnSim_SetFarm(s.farm.string().c_str());
                ConnSim_Refresh();
                Timing t;
                switch (mode) {
                case Mode::Library: t = RunLibrary(s, files, target); break;
                case Mode::Channel: t = RunChannel(files, target); break;
                case Mode::Item: t = RunItem(files, target); break;
                case Mode::Plain: t = RunPlain(s, files, target); break;
                }
                return t;
            },
            m.timing, m.peakKiB))
        m.timing = Timing{};
    fs::remove_all(target, ec);
    return m;
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count averages the middle
// two: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Collects all rounds before it prints a table. One failed run abandons the whole case, but main
// still goes on to the next case and the clean-up.
void Case(const Setup& s, bool large) {
    const size_t files = large ? 1 : s.small.size();
    std::printf("%s:\n", large ? "one large file" : "small files");
    std::vector<double> wall[4], cpu[4];
    long peak[4]{};
    for (int r = 0; r < s.rounds; ++r) {
        for (int k = 0; k < 4; ++k) {
            // Round 0 runs 0 1 2 3, round 1 runs 1 2 3 0, so no mode keeps the place after the
            // same amount of earlier work in every round.
            const int i = (k + r) % 4;  // the order turns each round
            const Measured m = MeasureInChild(s, static_cast<Mode>(i), large, s.root / "out");
            if (m.timing.wall < 0) {
                std::printf("  %s: the copy failed\n", kModeNames[i]);
                return;
            }
            wall[i].push_back(m.timing.wall);
            cpu[i].push_back(m.timing.cpu);
            // The highest peak of all rounds, unlike the times, which are medians.
            peak[i] = std::max(peak[i], m.peakKiB);
        }
    }
    const double plain = Median(wall[3]);
    for (int i = 0; i < 4; ++i) {
        const double w = Median(wall[i]), c = Median(cpu[i]);
        // Safe to dereference because main keeps the rounds at 1 or more, so each mode has a
        // sample here.
        const auto [lo, hi] = std::minmax_element(wall[i].begin(), wall[i].end());
        if (large)
            std::printf("  %-8s %8.3f s [%.3f-%.3f]  %6.0f MiB/s  cpu %.3f s  peak %.1f MB  %.2fx plain\n",
                        kModeNames[i], w, *lo, *hi, double(s.largeBytes) / 1048576.0 / w, c, peak[i] / 1024.0,
                        w / plain);
        else
            std::printf("  %-8s %8.3f s [%.3f-%.3f]  %6.1f us/file  cpu %5.1f us/file  peak %.1f MB  %.2fx plain\n",
                        kModeNames[i], w, *lo, *hi, w / double(files) * 1e6, c / double(files) * 1e6, peak[i] / 1024.0,
                        w / plain);
    }
    if (!large) {
        // Median seconds to microseconds per file: 0.5 s over 10,000 files is 50 us. The line
        // below subtracts such medians, so noise can make a small difference negative.
        const auto per = [&](int i) { return Median(wall[i]) / double(files) * 1e6; };
        std::printf("  per file: library %.1f us, channel adds %.1f us, item and commit add %.1f us\n", per(0),
                    per(1) - per(0), per(2) - per(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Setup s;
    for (int i = 1; i < argc; ++i) {
        // Options apply in the order given: --quick --rounds=7 runs 7 rounds, while --rounds=7
        // --quick runs 3.
        if (std::strcmp(argv[i], "--quick") == 0) {
            s.smallFiles = 1000;
            s.largeBytes = uint64_t{16} << 20;
            s.rounds = 3;
        } else if (std::strncmp(argv[i], "--large-mib=", 12) == 0) {
            s.largeBytes = std::strtoull(argv[i] + 12, nullptr, 10) << 20;
        } else if (std::strncmp(argv[i], "--small-files=", 14) == 0) {
            // At least one file per folder; a value that is no number reads as 0 and becomes 20.
            s.smallFiles = std::max(kFolders, std::atoi(argv[i] + 14));
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            s.rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--small-files=N] [--large-mib=N] [--rounds=N]\n", argv[0]);
            return 2;
        }
    }
    const char* base = std::getenv("FX_BENCH_DIR");
    // An empty FX_BENCH_DIR counts as unset. The process id in the name keeps benches running at
    // the same time apart.
    s.root =
        (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("fx-copy-bench-" + std::to_string(getpid()));
    s.farm = s.root / "farm";
    std::printf("bench_phone_copy: %d files of 4 KiB in %d folders and one of %llu MiB, %d rounds, in %s\n",
                s.smallFiles / kFolders * kFolders, kFolders, static_cast<unsigned long long>(s.largeBytes >> 20),
                s.rounds, s.root.c_str());
    std::fflush(stdout);
    MakePhone(s);
    Case(s, false);
    Case(s, true);
    std::fflush(stdout);
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up cannot end the bench with an
    // exception after the results are printed.
    fs::remove_all(s.root, ec);
    return 0;
}
