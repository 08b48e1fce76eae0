// One contract, two implementations: the connectivity library under test is
// loaded by path (CONTRACT_LIBRARY) and its devices are folders, made the way
// that implementation takes them (CONTRACT_KIND): the phone simulator's farm
// phones, or the libgphoto2 library's CONNGP_FOLDERS opened by libgphoto2's
// Directory Browse driver. A device's memory C: is one folder either way.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "connapi/ConnApi.h"

namespace contract {

namespace fs = std::filesystem;

constexpr uint32_t kFindNoMore = 0x80300000u;
constexpr uint32_t kCancelAnswer = 0x80100020u;
constexpr uint32_t kTargetIsFolder = 0x80400003u;
constexpr uint32_t kTargetExists = 0x8040000Bu;
constexpr uint32_t kNotFound = 0x80500005u;
constexpr uint32_t kSourceNotFound = 0x80500001u;
constexpr uint32_t kInvalidArgument = 0x80000002u;
constexpr uint32_t kCancelled = 0x80100021u;
constexpr uint32_t kNoPhone = 0x80200001u;
constexpr uint32_t kToPc = 2, kToPhone = 4, kKeepBoth = 0x10, kReplace = 0x20;

enum class Kind { Simulator, Gphoto2 };
const char* KindName(Kind kind);

// The entry points of the library under test, found by name.
struct Api {
    decltype(&ConnAPI_10) init;
    decltype(&ConnAPI_11) terminate;
    decltype(&ConnAPI_100) typeValue;
    decltype(&ConnAPI_200) openManager;
    decltype(&ConnAPI_201) closeManager;
    decltype(&ConnAPI_202) count;
    decltype(&ConnAPI_203) entries;
    decltype(&ConnAPI_205) releaseEntries;
    decltype(&ConnAPI_208) deviceRoutine;
    decltype(&ConnAPI_300) open;
    decltype(&ConnAPI_301) close;
    decltype(&ConnAPI_302) fileRoutine;
    decltype(&ConnAPI_308) findBegin;
    decltype(&ConnAPI_309) nextFolder;
    decltype(&ConnAPI_310) nextFile;
    decltype(&ConnAPI_311) findEnd;
    decltype(&ConnAPI_316) remove;
    decltype(&ConnAPI_318) copy;
    decltype(&ConnAPI_320) object;
    decltype(&ConnAPI_323) releaseFile;
    decltype(&ConnAPI_324) releaseFolder;
    decltype(&ConnAPI_326) releaseData;
};

// Set up once per process by main(): the library, its kind, and the folders
// that stand for devices alpha and beta (they exist only while a test makes them).
struct Setup {
    Kind kind;
    Api api;
    fs::path root;
};
const Setup& The();

std::u16string U16(const std::string& s);
std::string U8(const FxChar* s);
const FxChar* Fx(const std::u16string& s);

struct Entry {
    bool folder;
    std::string name;
    uint32_t size;
    uint64_t modified;  // whole seconds of the FILETIME: what every device keeps
    bool operator==(const Entry&) const = default;
};

// Device and file events, seen by plain routines.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, std::string>> device;  // status, identifier
    std::vector<std::pair<uint32_t, uint32_t>> file;       // event, value
    bool cancelFirstProgress = false;
    static Events& Get();
    // Waits for a device event of that kind for identifier; bounded so that
    // a broken build cannot hang, however loaded the machine.
    bool WaitDevice(uint32_t kind, const std::string& identifier);
};

class Contract : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The folder of device `name`'s memory C:, made now (with its phone.ini
    // for the simulator).
    fs::path MakeDevice(const std::string& name);
    // The folder standing for the device, whose removal pulls it out.
    fs::path DeviceFolder(const std::string& name) const;
    // The identifier the library lists for device name; empty when none.
    std::string IdentifierOf(const std::string& name);
    uint32_t Open(const std::string& name);

    uint32_t List(uint32_t fs, const std::string& libraryPath, std::vector<Entry>& out);
    uint32_t Copy(uint32_t fs, uint32_t options, const std::string& name, const std::string& from,
                  const std::string& to);
    uint32_t Delete(uint32_t fs, const std::string& name, const std::string& folder);

    const Api& api = The().api;
    fs::path pc_;
    uint32_t manager_ = 0;
    std::vector<uint32_t> open_;
};

void WriteFile(const fs::path& p, const std::string& data);
std::string ReadFile(const fs::path& p);
std::set<std::string> Names(const fs::path& folder);
// A file's modification time in whole seconds since 1601.
uint64_t FileTimeOf(const fs::path& p);

// A case the implementation cannot do yet: the check must fail there, and
// the test fails once it passes, so that the mark is taken off.
struct Expectation {
    std::set<Kind> failsOn;
    bool Fails() const { return failsOn.count(The().kind) > 0; }
};

}  // namespace contract
