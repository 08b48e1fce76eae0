#include "tests/contract/ContractFixture.h"

#include <cstdlib>
#include <cstring>

namespace contract {

namespace {

Setup setup;

template <class F>
void Resolve(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    if (!out) {
        std::fprintf(stderr, "contract: the library has no %s\n", name);
        std::exit(2);
    }
}

void LoadApi(void* l, Api& a) {
    Resolve(l, "ConnAPI_10", a.init), Resolve(l, "ConnAPI_11", a.terminate), Resolve(l, "ConnAPI_100", a.typeValue);
    Resolve(l, "ConnAPI_200", a.openManager), Resolve(l, "ConnAPI_201", a.closeManager);
    Resolve(l, "ConnAPI_202", a.count), Resolve(l, "ConnAPI_203", a.entries),
        Resolve(l, "ConnAPI_205", a.releaseEntries);
    Resolve(l, "ConnAPI_208", a.deviceRoutine), Resolve(l, "ConnAPI_300", a.open), Resolve(l, "ConnAPI_301", a.close);
    Resolve(l, "ConnAPI_302", a.fileRoutine), Resolve(l, "ConnAPI_308", a.findBegin);
    Resolve(l, "ConnAPI_309", a.nextFolder), Resolve(l, "ConnAPI_310", a.nextFile),
        Resolve(l, "ConnAPI_311", a.findEnd);
    Resolve(l, "ConnAPI_316", a.remove), Resolve(l, "ConnAPI_318", a.copy), Resolve(l, "ConnAPI_320", a.object);
    Resolve(l, "ConnAPI_323", a.releaseFile), Resolve(l, "ConnAPI_324", a.releaseFolder);
    Resolve(l, "ConnAPI_326", a.releaseData);
}

uint32_t CONNAPI OnDevice(uint32_t status, const FxChar* identifier) {
    Events& e = Events::Get();
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.device.push_back({status, U8(identifier)});
    }
    e.changed.notify_all();
    return 0;
}

uint32_t CONNAPI OnFile(uint32_t event, uint32_t value, uint32_t, uint32_t) {
    Events& e = Events::Get();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.file.push_back({event, value});
    if (event == 0x200 && e.cancelFirstProgress) return kCancelAnswer;
    return 0;
}

}  // namespace

const char* KindName(Kind kind) { return kind == Kind::Simulator ? "simulator" : "gphoto2"; }
const Setup& The() { return setup; }

Events& Events::Get() {
    static Events e;
    return e;
}

bool Events::WaitDevice(uint32_t kind, const std::string& identifier) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] {
        for (const auto& [status, id] : device)
            if ((status & 0xFFFF) == kind && id == identifier) return true;
        return false;
    });
}

std::u16string U16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : (c & 0x0F);
        for (size_t k = 1; k < len && i + k < s.size(); ++k)
            v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(static_cast<char16_t>(v));
        i += len;
    }
    return out;
}

std::string U8(const FxChar* s) {
    std::string out;
    for (; s && *s; ++s) {
        const char16_t c = *s;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

const FxChar* Fx(const std::u16string& s) { return reinterpret_cast<const FxChar*>(s.c_str()); }

void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

uint64_t FileTimeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return (static_cast<uint64_t>(st.st_mtime) * 10000000ull + 116444736000000000ull) / 10000000;
}

void Contract::SetUp() {
    {
        Events& e = Events::Get();
        std::lock_guard<std::mutex> lock(e.mutex);
        e.device.clear();
        e.file.clear();
        e.cancelFirstProgress = false;
    }
    pc_ = The().root / "pc";
    fs::create_directories(pc_);
    ASSERT_EQ(0u, api.init(10, 0, 0));
    ASSERT_EQ(0u, api.openManager(&manager_));
    ASSERT_EQ(0u, api.deviceRoutine(manager_, 0, OnDevice));
}

void Contract::TearDown() {
    for (const uint32_t fs : open_) {
        api.fileRoutine(fs, 1, OnFile);
        api.close(fs);
    }
    api.deviceRoutine(manager_, 1, OnDevice);
    api.closeManager(manager_);
    api.terminate(0);
    std::error_code ec;
    for (const char* sub : {"pc", "farm", "dev", "stage"}) {
        for (auto it = fs::recursive_directory_iterator(The().root / sub, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(The().root / sub, ec);
    }
}

fs::path Contract::DeviceFolder(const std::string& name) const {
    return The().kind == Kind::Simulator ? The().root / "farm" / name : The().root / "dev" / name;
}

fs::path Contract::MakeDevice(const std::string& name) {
    // Made aside and moved in, so that it appears whole.
    const fs::path stage = The().root / "stage" / name;
    fs::create_directories(stage);
    fs::path memory = stage;
    if (The().kind == Kind::Simulator) {
        WriteFile(stage / "phone.ini", "identifier=" + name + "\nname=" + name + "\n");
        memory = stage / "C";
        fs::create_directories(memory);
    }
    fs::create_directories(DeviceFolder(name).parent_path());
    fs::rename(stage, DeviceFolder(name));
    return The().kind == Kind::Simulator ? DeviceFolder(name) / "C" : DeviceFolder(name);
}

std::string Contract::IdentifierOf(const std::string& name) {
    uint32_t count = 0;
    if (api.count(manager_, &count) || count == 0) return {};
    std::vector<ConnDeviceEntry> entries(count);
    if (api.entries(manager_, &count, entries.data())) return {};
    std::string found;
    const std::string suffix = The().kind == Kind::Simulator ? name : "/dev/" + name;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string id = U8(entries[i].identifier);
        if (id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) found = id;
    }
    api.releaseEntries(count, entries.data());
    return found;
}

uint32_t Contract::Open(const std::string& name) {
    const std::u16string id = U16(IdentifierOf(name));
    uint32_t one = 1, zero = 0, fs = 0;
    EXPECT_EQ(0u, api.open(Fx(id), &one, &fs, &zero)) << name;
    if (fs) {
        open_.push_back(fs);
        EXPECT_EQ(0u, api.fileRoutine(fs, 0, OnFile));
    }
    return fs;
}

uint32_t Contract::List(uint32_t fs, const std::string& libraryPath, std::vector<Entry>& out) {
    out.clear();
    const std::u16string path = U16(libraryPath);
    uint32_t search = 0;
    if (const uint32_t r = api.findBegin(fs, 0, &search, Fx(path))) return r;
    uint32_t r = 0;
    for (;;) {
        ConnFolderInfo info{};
        if ((r = api.nextFolder(search, &info))) break;
        out.push_back({true, U8(info.name), 0,
                       ((uint64_t{info.modified.dwHighDateTime} << 32) | info.modified.dwLowDateTime) / 10000000});
        EXPECT_EQ(0u, api.releaseFolder(&info));
    }
    if (r != kFindNoMore) {
        api.findEnd(search);
        return r;
    }
    for (;;) {
        ConnFileInfo info{};
        if (api.nextFile(search, &info)) break;
        out.push_back({false, U8(info.name), info.size,
                       ((uint64_t{info.modified.dwHighDateTime} << 32) | info.modified.dwLowDateTime) / 10000000});
        EXPECT_EQ(0u, api.releaseFile(&info));
    }
    EXPECT_EQ(0u, api.findEnd(search));
    return 0;
}

uint32_t Contract::Copy(uint32_t fs, uint32_t options, const std::string& name, const std::string& from,
                        const std::string& to) {
    const std::u16string n = U16(name), f = U16(from), t = U16(to);
    return api.copy(fs, options, Fx(n), Fx(f), Fx(t));
}

uint32_t Contract::Delete(uint32_t fs, const std::string& name, const std::string& folder) {
    const std::u16string n = U16(name), f = U16(folder);
    return api.remove(fs, Fx(n), Fx(f));
}

}  // namespace contract

int main(int argc, char** argv) {
    using namespace contract;
    ::testing::InitGoogleTest(&argc, argv);
    const char* library = std::getenv("CONTRACT_LIBRARY");
    const char* kind = std::getenv("CONTRACT_KIND");
    if (!library || !kind) {
        std::fprintf(stderr, "contract: set CONTRACT_LIBRARY and CONTRACT_KIND (simulator or gphoto2)\n");
        return 2;
    }
    setup.kind = std::strcmp(kind, "gphoto2") == 0 ? Kind::Gphoto2 : Kind::Simulator;
    char pattern[] = "/tmp/conn-contract-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    setup.root = pattern;
    // Read when the library loads (the farm) or at each detection (the folders).
    ::setenv("CONNSIM_FARM", (setup.root / "farm").c_str(), 1);
    ::setenv("CONNSIM_FAULTS", "", 1);
    ::setenv("CONNGP_FOLDERS",
             ((setup.root / "dev" / "alpha").string() + ":" + (setup.root / "dev" / "beta").string()).c_str(), 1);
    ::setenv("CONNGP_POLL_MS", "20", 1);
    fs::create_directories(setup.root / "farm");
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "contract: %s\n", ::dlerror());
        return 2;
    }
    LoadApi(handle, setup.api);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(setup.root, ec);
    return result;
}
