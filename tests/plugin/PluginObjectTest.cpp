// The plug-in object as a host sees it through FxPluginMain: interface
// numbers, reference counts, identity, file types, listeners, start and unload.
#include <cstring>
#include <vector>

#include "device/SDKWrapper.h"
#include "media/FileTypeTable.h"
#include "source/LiveSources.h"
#include "tests/support/TestSupport.h"

// Drives the plug-in the way a host would, starting from the object this entry point hands out.
// The fixture makes one object per test, borrows its source manager through QueryInterface, and at
// the end unloads before it drops the remaining references. The tests then follow the shared
// reference count, the name and identity, the replacement of the file-type table, the references
// taken on listeners and what Unload cleans up. The table, the current SDK wrapper and the live
// sources are read through free or static functions, so they are state beside the object, not in
// it.
extern "C" bool FXCDECL FxPluginMain(IFxPlugin** out);

namespace {

using fxtest::DebugCapture;

class PluginObjectTest : public fxtest::SimulatorTest {
protected:
    // The simulator is set up before the plug-in object is made and torn down after it is gone, so
    // the object lives wholly between the two base calls.
    void SetUp() override {
        fxtest::SimulatorTest::SetUp();
        // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
        // checks plugin for null.
        ASSERT_TRUE(FxPluginMain(&plugin));
    }
    void TearDown() override {
        if (plugin) plugin->Unload();
        // Release returns the count that is left, so the loop also drops references a test did not
        // give back. With a count of 2 it sees 1, goes round again, sees 0 and stops before
        // touching the destroyed object.
        while (plugin && plugin->Release() > 0) {
        }
        fxtest::SimulatorTest::TearDown();
    }
    // Returns a borrowed pointer: it stays good only while the fixture's reference does, and
    // callers must not release it.
    ISourceManager* Manager() {
        void* out = nullptr;
        EXPECT_TRUE(plugin->QueryInterface(FX_IF_SOURCE_MANAGER, &out));
        auto* manager = static_cast<ISourceManager*>(out);
        manager->Release();  // the fixture's own reference keeps the object
        return manager;
    }
    // A test that takes the count to zero itself must set this back to null, or TearDown would
    // call into a destroyed object.
    IFxPlugin* plugin = nullptr;
};

TEST_F(PluginObjectTest, QueryInterfaceByNumber) {
    struct Case {
        int32_t number;
        bool answered;
    };
    const Case cases[] = {{0, true},  {1, true},   {2, true},   {13, true},  {3, false},  {4, false},
                          {5, false}, {14, false}, {21, false}, {24, false}, {99, false}, {-1, false}};
    // Kept as an address to compare with; its reference is given back at once, so it adds nothing
    // to the count during the loop.
    void* sourceManager = nullptr;
    ASSERT_TRUE(plugin->QueryInterface(FX_IF_SOURCE_MANAGER, &sourceManager));
    static_cast<IFxBase*>(sourceManager)->Release();

    for (const Case& c : cases) {
        // Starts non-null so that a refused query is seen to write null, and not merely to leave
        // the pointer alone.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(plugin->QueryInterface(c.number, &out), c.answered) << "number " << c.number;
        if (!c.answered) {
            EXPECT_EQ(out, nullptr) << "number " << c.number;
            continue;
        }
        ASSERT_NE(out, nullptr);
        if (c.number == 0) {
            EXPECT_EQ(out, sourceManager) << "0 hands out the source manager";
        }
        if (c.number == 1) {
            EXPECT_EQ(out, static_cast<void*>(plugin));
        }
        // An answered query carries a reference of its own, which the caller has to give back.
        static_cast<IFxBase*>(out)->Release();
    }
}

TEST_F(PluginObjectTest, AllInterfacesShareOneCount) {
    // The fixture holds the first reference, so this one makes 2. The three queries below raise it
    // to 5, and the AddRef through the capabilities interface to 6.
    EXPECT_EQ(plugin->AddRef(), 2);
    void* manager = nullptr;
    ASSERT_TRUE(plugin->QueryInterface(FX_IF_SOURCE_MANAGER, &manager));  // 3
    void* back = nullptr;
    ASSERT_TRUE(static_cast<ISourceManager*>(manager)->QueryInterface(FX_IF_PLUGIN, &back));  // 4
    EXPECT_EQ(back, static_cast<void*>(plugin));
    void* caps = nullptr;
    ASSERT_TRUE(static_cast<ISourceManager*>(manager)->QueryInterface(FX_IF_SOURCE_MANAGER_CAPABILITIES, &caps));
    EXPECT_EQ(static_cast<ISourceManagerCapabilities*>(caps)->AddRef(), 6);
    EXPECT_EQ(plugin->Release(), 5);
    EXPECT_EQ(static_cast<IFxBase*>(back)->Release(), 4);
    EXPECT_EQ(static_cast<IFxBase*>(manager)->Release(), 3);
    EXPECT_EQ(static_cast<IFxBase*>(caps)->Release(), 2);
    // The capabilities pointer is released twice because it took two references, one from its
    // query and one from AddRef. What remains is the fixture's single reference.
    EXPECT_EQ(static_cast<IFxBase*>(caps)->Release(), 1);
    // The last reference, through the capabilities interface, destroys it.
    plugin->Unload();
    EXPECT_EQ(static_cast<IFxBase*>(caps)->Release(), 0);
    plugin = nullptr;
}

TEST_F(PluginObjectTest, EntryGivesIndependentObjects) {
    IFxPlugin* second = nullptr;
    ASSERT_TRUE(FxPluginMain(&second));
    EXPECT_NE(second, plugin);
    EXPECT_EQ(second->AddRef(), 2);
    // Both objects reach 2 separately; a count shared between them would give 3 here.
    EXPECT_EQ(plugin->AddRef(), 2);
    EXPECT_EQ(second->Release(), 1);
    EXPECT_EQ(second->Release(), 0);
    EXPECT_EQ(plugin->Release(), 1);
    EXPECT_FALSE(FxPluginMain(nullptr));
}

TEST_F(PluginObjectTest, GetNameTruncatesAndPads) {
    const std::u16string name = u"ZUVUD Service Manager";
    struct Case {
        uint32_t capacity;
        size_t written;  // units written, terminator and padding included
    };
    // The name has 21 characters. Capacity 21 therefore cuts it to 20 and a terminator, 22 is the
    // first to hold it whole, and 300 shows that writing stops at 260 units however large the
    // buffer is.
    const Case cases[] = {{0, 0}, {1, 1}, {10, 10}, {21, 21}, {22, 22}, {260, 260}, {300, 260}};
    for (const Case& c : cases) {
        // The 320 units exceed the largest capacity tried, so a write past the end lands on a
        // marker and is noticed.
        std::vector<char16_t> buffer(320, u'#');
        plugin->GetName(reinterpret_cast<FxChar*>(buffer.data()), c.capacity);
        for (size_t i = c.written; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], u'#') << "capacity " << c.capacity << " wrote beyond at " << i;
        // With nothing written there is no text to compare, and written - 1 below would wrap
        // round.
        if (c.written == 0) continue;
        // One unit is kept for the terminator: capacity 10 gives 9 characters, capacity 1 gives
        // none.
        const size_t text = std::min(name.size(), c.written - 1);
        EXPECT_EQ(std::u16string(buffer.data(), text), name.substr(0, text)) << "capacity " << c.capacity;
        for (size_t i = text; i < c.written; ++i) EXPECT_EQ(buffer[i], 0) << "capacity " << c.capacity;
    }
    plugin->GetName(nullptr, 10);  // ignored
}

TEST_F(PluginObjectTest, IdentityAndCapabilities) {
    GUID id{};
    EXPECT_EQ(plugin->GetId(&id), &id);
    // These are the bytes in memory order. The first four, read as a little-endian number, are
    // 0xEAD73274.
    const uint8_t expected[16] = {0x74, 0x32, 0xD7, 0xEA, 0xC9, 0x3B, 0x78, 0x48,
                                  0xB3, 0x44, 0x6B, 0xE7, 0x4A, 0x12, 0xB2, 0x7A};
    EXPECT_EQ(std::memcmp(&id, expected, 16), 0);
    EXPECT_EQ(plugin->GetFlags(), 7u);

    void* out = nullptr;
    ASSERT_TRUE(plugin->QueryInterface(FX_IF_SOURCE_MANAGER_CAPABILITIES, &out));
    auto* caps = static_cast<ISourceManagerCapabilities*>(out);
    // Zero differs from both expected values, so a call that returned FX_OK without writing would
    // be caught.
    int32_t primary = 0, secondary = 0;
    EXPECT_EQ(caps->GetPrimaryCapabilities(&primary), FX_OK);
    EXPECT_EQ(caps->GetSecondaryCapabilities(&secondary), FX_OK);
    EXPECT_EQ(primary, 3);
    EXPECT_EQ(secondary, 1);
    caps->Release();

    for (uint32_t v : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(Manager()->Reserved(v), FX_E_NOTSUPPORTED);
}

TEST_F(PluginObjectTest, LoadFindsTheConnectivityLibrary) { EXPECT_NE(plugin->Load(), nullptr); }

// A host file-type list that yields a fixed sequence and records what it saw.
struct FileTypeList final : IFileTypeList {
    std::vector<std::pair<std::u16string, uint32_t>> types;
    size_t next = 0;
    int rewinds = 0;
    std::vector<FileTypeRecord> seen;
    bool FXAPI QueryInterface(int32_t, void**) override { return false; }
    // The list lives on the test's stack, so the reference calls return a fixed 1 and destroy
    // nothing.
    int32_t FXAPI AddRef() override { return 1; }
    int32_t FXAPI Release() override { return 1; }
    FxResult FXAPI Rewind() override {
        ++rewinds;
        next = 0;
        return FX_OK;
    }
    FxResult FXAPI FileTypeReserved4() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI FileTypeReserved5() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI FileTypeReserved6() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI NextFileType(FileTypeRecord* record) override {
        // The copy is taken before anything is overwritten, and also on the call that reports the
        // end, so two types leave three copies.
        seen.push_back(*record);
        if (next >= types.size()) return FX_E_NO_MORE_ITEMS;
        const auto& [ext, bits] = types[next++];
        std::memset(record->extension, 0, sizeof(record->extension));
        // At most eight two-byte characters are copied. Shorter text is ended by the zeros set
        // just before; eight characters leave no room for one.
        std::memcpy(record->extension, ext.data(), std::min<size_t>(ext.size(), 8) * 2);
        record->typeBits = bits;
        return FX_OK;
    }
};

TEST_F(PluginObjectTest, SetFileTypesReplacesTheTable) {
    EXPECT_EQ(Manager()->SetFileTypes(nullptr), FX_E_INVALIDARG);

    FileTypeList list;
    list.types = {{u"jpeg", 1}, {u"mp4", 4}};
    EXPECT_EQ(Manager()->SetFileTypes(&list), FX_OK);
    EXPECT_EQ(list.rewinds, 1);
    ASSERT_EQ(FileTypeTable().size(), 2u);
    EXPECT_EQ(FileTypeTable()[0].extension, u"jpeg");
    EXPECT_EQ(FileTypeTable()[0].typeBits, 1u);
    EXPECT_EQ(FileTypeTable()[1].extension, u"mp4");
    EXPECT_EQ(FileTypeTable()[1].typeBits, 4u);

    // The record is prepared once and handed back as the host left it.
    ASSERT_EQ(list.seen.size(), 3u);
    EXPECT_EQ(list.seen[0].tag, 4u);
    EXPECT_EQ(list.seen[0].size, 28u);
    EXPECT_EQ(list.seen[0].typeBits, 0x10000000u);
    EXPECT_EQ(list.seen[0].extension[0], 0);
    // This is the value the list wrote for jpeg on the call before, so the record is not reset
    // between calls.
    EXPECT_EQ(list.seen[1].typeBits, 1u);
    EXPECT_EQ(list.seen[2].typeBits, 4u);

    // Eight characters fill the field without a terminator.
    FileTypeList longer;
    longer.types = {{u"abcdefgh", 2}};
    EXPECT_EQ(Manager()->SetFileTypes(&longer), FX_OK);
    ASSERT_EQ(FileTypeTable().size(), 1u);
    EXPECT_EQ(FileTypeTable()[0].extension, u"abcdefgh");

    FileTypeList empty;
    // An empty list is a success that clears the table; the abcdefgh row from the call before must
    // not survive.
    EXPECT_EQ(Manager()->SetFileTypes(&empty), FX_OK);
    EXPECT_TRUE(FileTypeTable().empty());
}

struct CountingListener final : ISourceNotify {
    // Counts the test's own reference from the start. Reaching zero would destroy nothing, since
    // the listener is a local variable.
    int32_t refs = 1;
    bool FXAPI QueryInterface(int32_t, void**) override { return false; }
    int32_t FXAPI AddRef() override { return ++refs; }
    int32_t FXAPI Release() override { return --refs; }
    FxResult FXAPI OnSourceEvent(int32_t, DeviceRecord*) override { return FX_OK; }
};

TEST_F(PluginObjectTest, ListenersThroughTheManager) {
    CountingListener listener, stranger;
    EXPECT_EQ(Manager()->AddListener(&listener, 12345), FX_OK);
    EXPECT_EQ(listener.refs, 2);
    // Removing a listener that was not added succeeds and must not release it, as no reference was
    // taken.
    EXPECT_EQ(Manager()->RemoveListener(&stranger), FX_OK);
    EXPECT_EQ(stranger.refs, 1);
    EXPECT_EQ(Manager()->RemoveListener(&listener), FX_OK);
    EXPECT_EQ(listener.refs, 1);
}

TEST_F(PluginObjectTest, InitializeStartsOnceAndReportsLibraryFailure) {
    ConnSim_FailCall(10, 1, 0x80000001u);
    EXPECT_EQ(Manager()->Initialize(), FX_E_FAIL);
    EXPECT_EQ(Manager()->Initialize(), FX_OK);  // the thread runs: no retry
    // The one entry is the failed call; the second Initialize returned FX_OK without repeating it.
    EXPECT_EQ(fxtest::TraceOf(10).size(), 1u);
    plugin->Unload();
    EXPECT_EQ(CSDKWrapper::Current(), nullptr);
    EXPECT_EQ(Manager()->Initialize(), FX_OK);  // a new service after unload
}

// Registers itself on construction, and only notes the request to destroy it. The object stays on
// the stack, so its address can still be compared after Unload.
struct FakeSource final : LiveSource {
    explicit FakeSource(std::vector<FakeSource*>* destroyed) : destroyed(destroyed) { RegisterLiveSource(this); }
    void DestroyLeaked() override { destroyed->push_back(this); }
    std::vector<FakeSource*>* destroyed;
};

TEST_F(PluginObjectTest, UnloadDestroysLeakedSourcesLastFirst) {
    DebugCapture debug;
    std::vector<FakeSource*> destroyed;
    FakeSource a(&destroyed), b(&destroyed);
    EXPECT_TRUE(plugin->Unload());
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[0], &b);
    EXPECT_EQ(destroyed[1], &a);
    EXPECT_EQ(debug.Count(u"Leaked Source found, Cleaning up.\n"), 2u);
    EXPECT_EQ(LiveSourceCount(), 0u);

    debug.Clear();
    // Unload may be called again and finds nothing left to destroy; TearDown depends on this, as
    // it unloads once more.
    EXPECT_TRUE(plugin->Unload());
    EXPECT_EQ(debug.Count(u"Leaked Source found, Cleaning up.\n"), 0u);
}

}  // namespace
