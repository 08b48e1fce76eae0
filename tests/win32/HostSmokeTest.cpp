// A 32-bit host of its own: it knows the module only by its file name, its one
// export and the binary contract (slot numbers, __stdcall, record layouts),
// declared here from scratch as a C host would, with explicit vtables. It
// loads DUZAZIduduzi.zyn beside it, with the simulator's ConnAPI.dll, and
// takes the road of one copy from a phone of a farm made for the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The record sizes and offsets asserted below count a pointer as 4 bytes, so a 64-bit build must
// stop here.
static_assert(sizeof(void*) == 4, "a 32-bit host");

// --- The contract, from scratch ------------------------------------------

constexpr uint32_t kOk = 0;
constexpr uint32_t kNoMoreItems = 0xD0000001u;
constexpr int32_t kIfPlugin = 1, kIfSourceManager = 2, kIfMediaItemProperties = 7;

struct DeviceRecord {
    uint32_t tag, size;
    wchar_t identifier[260], name[260], description[1024], manufacturer[260];
    uint32_t sourceKind, flags;
    GUID pluginId;
    uint32_t connectionType;
};
// Worked out: 8 bytes of tag and size, 1804 wide characters of 2 bytes (3608), 8 for sourceKind
// and flags and 16 for the GUID put connectionType at 3640; its 4 bytes make 3644.
static_assert(sizeof(DeviceRecord) == 3644 && offsetof(DeviceRecord, connectionType) == 3640);

struct FileTypeRecord {
    uint32_t tag, size;
    wchar_t extension[8];
    uint32_t typeBits;
};
// 8 bytes of header, 16 for the eight wide characters and 4 for typeBits.
static_assert(sizeof(FileTypeRecord) == 28);

struct MediaItemRecord {
    uint32_t tag, size, flags, typeBits;
    wchar_t displayName[260], reserved[260];
    FILETIME modified;
    void* item;
};
// 16 bytes of header, 1040 for the two names and 8 for the time put the pointer at 1056 + 8 =
// 1064; its 4 bytes end the record at 1068.
static_assert(sizeof(MediaItemRecord) == 1068 && offsetof(MediaItemRecord, item) == 1064);

struct ProgressInfo {
    int32_t percent, flag;
};
using ProgressCallback = bool(__stdcall*)(ProgressInfo*);

// Every object is a pointer to its table of slots; `self` goes first.
template <class Vtbl>
struct Object {
    // Must stay the first member, since a caller finds the table through the first pointer of the
    // object.
    const Vtbl* vtbl;
};
#define FX_BASE_SLOTS(Self)                                   \
    bool(__stdcall * QueryInterface)(Self*, int32_t, void**); \
    int32_t(__stdcall* AddRef)(Self*);                        \
    int32_t(__stdcall* Release)(Self*)

// Declared ahead because the slots take a pointer to the object that owns the table.
struct PluginVtbl;
using Plugin = Object<PluginVtbl>;
struct PluginVtbl {
    FX_BASE_SLOTS(Plugin);
    void(__stdcall* GetName)(Plugin*, wchar_t*, uint32_t);
    uint32_t(__stdcall* GetFlags)(Plugin*);
    GUID*(__stdcall* GetId)(Plugin*, GUID*);
    // Returns a library handle as an untyped pointer; the test casts it to HMODULE.
    void*(__stdcall* Load)(Plugin*);
    bool(__stdcall* Unload)(Plugin*);
};

struct EnumVtbl;
using Enum = Object<EnumVtbl>;
struct EnumVtbl {
    FX_BASE_SLOTS(Enum);
    uint32_t(__stdcall* GetCount)(Enum*, int32_t*);
    // The record type depends on the enumerator: a DeviceRecord from EnumSources, a
    // MediaItemRecord from EnumMediaItems. The caller must pass the matching one, as the compiler
    // cannot check it.
    uint32_t(__stdcall* Next)(Enum*, void*);
    uint32_t(__stdcall* Reset)(Enum*);
};

struct FileTypeListVtbl;
using FileTypeList = Object<FileTypeListVtbl>;
struct FileTypeListVtbl {
    FX_BASE_SLOTS(FileTypeList);
    uint32_t(__stdcall* Rewind)(FileTypeList*);
    // The three unused entries keep NextFileType at slot 7.
    uint32_t(__stdcall* Unused4)(FileTypeList*);
    uint32_t(__stdcall* Unused5)(FileTypeList*);
    uint32_t(__stdcall* Unused6)(FileTypeList*);
    uint32_t(__stdcall* NextFileType)(FileTypeList*, FileTypeRecord*);
};

// Needed before the manager's table, whose CreateSource hands out a Source.
struct SourceVtbl;
using Source = Object<SourceVtbl>;

struct SourceManagerVtbl;
using SourceManager = Object<SourceManagerVtbl>;
struct SourceManagerVtbl {
    FX_BASE_SLOTS(SourceManager);
    uint32_t(__stdcall* Initialize)(SourceManager*);
    uint32_t(__stdcall* EnumSources)(SourceManager*, Enum**);
    uint32_t(__stdcall* CreateSource)(SourceManager*, const wchar_t*, Source**);
    uint32_t(__stdcall* AddListener)(SourceManager*, void*, uint32_t);
    uint32_t(__stdcall* RemoveListener)(SourceManager*, void*);
    uint32_t(__stdcall* SetFileTypes)(SourceManager*, FileTypeList*);
    uint32_t(__stdcall* Reserved)(SourceManager*, uint32_t);
};

struct SourceVtbl {
    FX_BASE_SLOTS(Source);
    uint32_t(__stdcall* EnumMediaItems)(Source*, uint32_t, Enum**, bool);
    uint32_t(__stdcall* CopyItems)(Source*, uint32_t, const wchar_t*, int32_t*, int32_t, ProgressCallback);
    uint32_t(__stdcall* DeleteItems)(Source*, uint32_t, int32_t*, ProgressCallback);
    uint32_t(__stdcall* SourceReserved6)(Source*, uint32_t, uint32_t);
};

struct MediaItemVtbl;
using MediaItem = Object<MediaItemVtbl>;
struct MediaItemVtbl {
    FX_BASE_SLOTS(MediaItem);
    uint32_t(__stdcall* EnumChildren)(MediaItem*, uint32_t, Enum**, bool);
    uint32_t(__stdcall* CopyTo)(MediaItem*, const wchar_t*, bool, ProgressCallback);
    uint32_t(__stdcall* Delete)(MediaItem*);
};

struct PropertiesVtbl;
using Properties = Object<PropertiesVtbl>;
struct PropertiesVtbl {
    FX_BASE_SLOTS(Properties);
    uint32_t(__stdcall* GetName)(Properties*, wchar_t*, uint32_t);
    uint32_t(__stdcall* GetPath)(Properties*, wchar_t*, uint32_t);
    uint32_t(__stdcall* GetModifiedTime)(Properties*, FILETIME*);
    uint32_t(__stdcall* GetSize)(Properties*, uint32_t*);
    uint32_t(__stdcall* GetType)(Properties*);
};

using PluginMain = bool(__cdecl*)(Plugin**);

// The host's file-type list: "jpg" is type 1.
struct HostFileTypes {
    // First member, so that the object's address can be passed as a FileTypeList pointer and cast
    // back in Self.
    const FileTypeListVtbl* vtbl = &kVtbl;
    size_t next = 0;

    static HostFileTypes* Self(FileTypeList* p) { return reinterpret_cast<HostFileTypes*>(p); }
    static bool __stdcall QueryInterface(FileTypeList*, int32_t, void** out) {
        *out = nullptr;
        return false;
    }
    // The counts are fixed and nothing is freed: the object lives on the test's stack and must
    // outlast the manager's use of it.
    static int32_t __stdcall AddRef(FileTypeList*) { return 2; }
    static int32_t __stdcall Release(FileTypeList*) { return 1; }
    static uint32_t __stdcall Rewind(FileTypeList* p) {
        Self(p)->next = 0;
        return kOk;
    }
    static uint32_t __stdcall Unused(FileTypeList*) { return 0xC0000003u; }
    static uint32_t __stdcall NextFileType(FileTypeList* p, FileTypeRecord* record) {
        // The first call sees 0 and delivers "jpg"; the next sees 1 and reports the end. Rewind
        // sets the counter back so that the list can be read again.
        if (Self(p)->next++ > 0) return kNoMoreItems;
        // Clears all eight characters, so that after "jpg" the remaining five are zero and no old
        // content of the caller's buffer shows.
        std::memset(record->extension, 0, sizeof record->extension);
        std::wcscpy(record->extension, L"jpg");
        record->typeBits = 1;
        return kOk;
    }
    // One function fills slots 4 to 6, in the order that FileTypeListVtbl declares.
    static constexpr FileTypeListVtbl kVtbl = {QueryInterface, AddRef, Release, Rewind,
                                               Unused,         Unused, Unused,  NextFileType};
};

// --- The test --------------------------------------------------------------

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HostSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        root_ = fs::temp_directory_path() / ("fx-host-smoke-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(root_ / "farm" / "phone" / "C" / "pics");
        fs::create_directories(root_ / "pc");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the module is loaded. The doubled backslash is one character in the file, and the
        // identifier is compared in that form later.
        std::ofstream(root_ / "farm" / "phone" / "phone.ini") << "identifier=usb\\smoke-1\nname=Smoke Phone\n";
        std::ofstream(root_ / "farm" / "phone" / "C" / "pics" / "p.jpg", std::ios::binary) << "picture bytes";
        // Read by the simulator when it loads, and by the module's debugger output.
        _wputenv((L"CONNSIM_FARM=" + (root_ / "farm").wstring()).c_str());
        _wputenv((L"FX_DEBUG_OUTPUT=" + (root_ / "debug.txt").wstring()).c_str());
    }
    void TearDown() override {
        // An empty value removes the variable from the environment.
        _wputenv(L"CONNSIM_FARM=");
        _wputenv(L"FX_DEBUG_OUTPUT=");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(HostSmoke, LoadsTheModuleAndCopiesAFileFromAPhone) {
    HMODULE module = LoadLibraryW(L"DUZAZIduduzi.zyn");
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    const auto main = reinterpret_cast<PluginMain>(reinterpret_cast<void*>(GetProcAddress(module, "FxPluginMain")));
    ASSERT_NE(main, nullptr);

    Plugin* plugin = nullptr;
    ASSERT_TRUE(main(&plugin));
    ASSERT_NE(plugin, nullptr);

    wchar_t name[64];
    std::wmemset(name, L'#', 64);
    plugin->vtbl->GetName(plugin, name, 64);
    EXPECT_STREQ(name, L"ZUVUD Service Manager");
    EXPECT_EQ(name[63], L'\0');  // the rest of the buffer is cleared
    EXPECT_EQ(plugin->vtbl->GetFlags(plugin), 7u);
    GUID id{};
    EXPECT_EQ(plugin->vtbl->GetId(plugin, &id), &id);
    const GUID expected = {0xEAD73274u, 0x3BC9, 0x4878, {0xB3, 0x44, 0x6B, 0xE7, 0x4A, 0x12, 0xB2, 0x7A}};
    EXPECT_EQ(std::memcmp(&id, &expected, sizeof id), 0);
    HMODULE library = static_cast<HMODULE>(plugin->vtbl->Load(plugin));
    EXPECT_EQ(library, GetModuleHandleW(L"ConnAPI.dll"));

    void* out = nullptr;
    ASSERT_TRUE(plugin->vtbl->QueryInterface(plugin, kIfSourceManager, &out));
    auto* manager = static_cast<SourceManager*>(out);
    EXPECT_EQ(manager->vtbl->Initialize(manager), kOk);
    HostFileTypes fileTypes;
    EXPECT_EQ(manager->vtbl->SetFileTypes(manager, reinterpret_cast<FileTypeList*>(&fileTypes)), kOk);

    // The phone, in its listed record.
    Enum* sources = nullptr;
    ASSERT_EQ(manager->vtbl->EnumSources(manager, &sources), kOk);
    int32_t count = 0;
    EXPECT_EQ(sources->vtbl->GetCount(sources, &count), kOk);
    ASSERT_EQ(count, 1);
    DeviceRecord device{};
    ASSERT_EQ(sources->vtbl->Next(sources, &device), kOk);
    EXPECT_EQ(device.tag, 2u);
    EXPECT_EQ(device.size, 3640u);
    EXPECT_STREQ(device.identifier, L"usb\\smoke-1");
    EXPECT_STREQ(device.name, L"Smoke Phone");
    EXPECT_EQ(std::memcmp(&device.pluginId, &expected, sizeof expected), 0);
    sources->vtbl->Release(sources);

    // Its one picture, in a record of the 32-bit size.
    Source* source = nullptr;
    ASSERT_EQ(manager->vtbl->CreateSource(manager, device.identifier, &source), kOk);
    Enum* items = nullptr;
    ASSERT_EQ(source->vtbl->EnumMediaItems(source, 1, &items, false), kOk);
    std::vector<MediaItem*> found;
    std::wstring seen;
    for (int i = 0; i < 10; ++i) {
        MediaItemRecord record{};
        record.size = sizeof record;
        if (items->vtbl->Next(items, &record) != kOk) break;
        EXPECT_EQ(record.size, 1068u);
        ASSERT_NE(record.item, nullptr);
        seen += std::wstring(record.displayName) + L" ";
        if (std::wstring(record.displayName) == L"p.jpg")
            found.push_back(static_cast<MediaItem*>(record.item));
        else
            static_cast<MediaItem*>(record.item)->vtbl->Release(static_cast<MediaItem*>(record.item));
    }
    items->vtbl->Release(items);
    ASSERT_EQ(found.size(), 1u) << std::string(seen.begin(), seen.end());
    MediaItem* item = found[0];

    ASSERT_TRUE(item->vtbl->QueryInterface(item, kIfMediaItemProperties, &out));
    auto* properties = static_cast<Properties*>(out);
    uint32_t size = 0;
    EXPECT_EQ(properties->vtbl->GetSize(properties, &size), kOk);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(properties->vtbl->GetType(properties), 1u);
    properties->vtbl->Release(properties);

    const std::wstring pc = (root_ / "pc").wstring();
    EXPECT_EQ(item->vtbl->CopyTo(item, pc.c_str(), false, nullptr), kOk);
    EXPECT_EQ(ReadAll(root_ / "pc" / "p.jpg"), "picture bytes");
    item->vtbl->Release(item);
    source->vtbl->Release(source);

    EXPECT_TRUE(plugin->vtbl->Unload(plugin));
    manager->vtbl->Release(manager);
    EXPECT_EQ(plugin->vtbl->Release(plugin), 0);

    // The module's debugger lines went to OutputDebugStringW and the file.
    const std::string lines = ReadAll(root_ / "debug.txt");
    for (const char* line : {"DuzazIduduzi:SDKThread:Processing message 1.\n",
                             "DuzazIduduzi:SDKThread:Wrapping up SDK Thread\n", "Deleteing the SDK Wrapper object.\n"})
        EXPECT_NE(lines.find(line), std::string::npos) << line << "in:\n" << lines;

    if (library) FreeLibrary(library);
    FreeLibrary(module);
}

}  // namespace
