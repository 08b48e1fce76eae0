// Every host-facing entry point with an allocation failing. This program
// replaces the global operator new: once armed on the test's own thread, the
// Nth allocation there throws std::bad_alloc (the nothrow forms answer null).
// Each entry point is called for N = 0, 1, 2, ... until a call meets no
// failure. Each call must come back (no exception reaches the host) with its
// success or its own failure value, and leave the module as usable as before;
// run under AddressSanitizer, nothing may leak either. The SDK thread is never
// armed: what is tested is the host's side of the boundary.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "host/FxHost.h"
#include "platform/Library.h"
#include "media/FileTypeTable.h"
#include "source/LiveSources.h"
#include "tests/media/HostDoubles.h"

// Drives the plugin through its host interfaces while one allocation at a time is made to fail.
// Each test hands EachAllocationFails a lambda that prepares its state, calls Arm, makes the one
// call under test, calls Disarm, and then checks and releases what came back. Arm and Disarm must
// sit directly around that call, because they share a per-thread countdown with the replaced
// operator new, and anything allocated between them counts. The fixture supplies a simulated phone
// with a few files, a loaded plugin and an initialised source manager.
extern "C" bool FXCDECL FxPluginMain(IFxPlugin** out);

namespace {

thread_local long t_allocationsLeft = -1;  // before the one that fails; -1: not armed
// Stays set after the countdown has switched itself off, so that Disarm can still tell that the
// failure was reached.
thread_local bool t_failed = false;

// Arm(2) lets two allocations through, counting 2, 1, 0, and fails the third. The countdown
// disarms itself before it throws, so a run has one failure and the code that handles it can
// allocate again.
void* Allocate(size_t size) {
    if (t_allocationsLeft == 0) {
        t_allocationsLeft = -1;
        t_failed = true;
        throw std::bad_alloc();
    }
    if (t_allocationsLeft > 0) --t_allocationsLeft;
    // malloc may answer null for a size of zero, which would look like a failure here, so one byte
    // is asked for instead.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// The nothrow form uses up the same countdown, so code that tests for null gets its turn to fail
// as well.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Memory from the forms of new above comes from malloc, so these forms of delete must hand it to
// free; leaving one to the library could mix two allocators.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using fxtest::Fx;

void Arm(long allocationsBefore) {
    t_failed = false;
    t_allocationsLeft = allocationsBefore;
}
// Whether an allocation failed since Arm.
bool Disarm() {
    // A call that made fewer allocations than N leaves the countdown running. Without this reset,
    // it would go off later in the test's own code.
    t_allocationsLeft = -1;
    return t_failed;
}

// Tests fill this with braces around the call and Disarm. Braces evaluate from left to right, so
// the call is finished before Disarm reads the flag; ordinary function arguments would give no
// such order.
struct Outcome {
    // A host result code, or 1 and 0 for entry points that answer with a bool or a pointer.
    uint32_t result;
    bool failed;  // an allocation failed during the call
};

// Calls `run` with N = 0, 1, ... (it arms with N around the one entry-point
// call) until no allocation fails. Every run must answer `success` or
// `failure`; the last one, which met no failure, `success`.
void EachAllocationFails(const std::string& what, uint32_t success, uint32_t failure,
                         const std::function<Outcome(long)>& run) {
    // Stops the loop if a call should go on meeting failures however far N grows.
    constexpr long kGiveUp = 200000;
    for (long n = 0; n < kGiveUp; ++n) {
        const Outcome r = run(n);
        // For a call that makes three allocations, N = 0, 1 and 2 each hit one of them, and N = 3
        // is the first run to get through. That run must succeed, which also shows that the
        // earlier failures did no lasting harm.
        if (!r.failed) {
            EXPECT_EQ(r.result, success) << what << ": with no failure";
            return;
        }
        // Success is allowed in spite of a failed allocation, since a call may be able to do
        // without it. An answer outside these two ends the loop, so one mistake is reported once
        // and not for each further N.
        if (r.result != success && r.result != failure) {
            ADD_FAILURE() << what << ": allocation " << n << " failing gave " << std::hex << r.result;
            return;
        }
    }
    ADD_FAILURE() << what << ": still failing after " << kGiveUp << " allocations";
}

constexpr char kPhone[] = "usb\\alloc-phone";
constexpr uint32_t kAllFiles = 15;  // every kind of file, no folders

const std::string kProfile = R"(<?xml version="1.0" encoding="utf-8"?>
<NEFConfig>
  <folder media-type="Images" dev-originated-foldername="\Media\Images"
          ext-store-originated-folder-name="\Media\Images\Received"/>
  <settings dev-log-folder="\Data\Logs"/>
</NEFConfig>
)";

// The third file lies in the folder that the profile gives as ext-store-originated-folder-name.
// The walks and copies below expect the first two files and not this one.
const std::pair<const char*, const char*> kFiles[] = {
    {"C/media/images/img1.jpg", "image one"},
    {"C/media/images/sub/img2.jpg", "image two"},
    {"C/media/images/received/got.jpg", "from outside"},
};

class AllocationFailure : public fxtest::SimulatorTest {
protected:
    // The phone, its files, its profile and its folders must be in place before Refresh and before
    // the plugin starts. If an assertion here fails, the test body is skipped but TearDown still
    // runs, which is why it checks the pointers for null.
    void SetUp() override {
        fxtest::SimulatorTest::SetUp();
        farm = std::make_unique<fxtest::TempFarm>();
        farm->AddPhone("phone", kPhone, "Phone", "CE");
        WritePhoneFiles();
        farm->WriteFile("phone", "C/Data/NEF/NEFConfig.xml", kProfile);
        fs::create_directories(farm->PhoneFolder("phone") + "/C/Data/Logs");
        fs::create_directories(farm->PhoneFolder("phone") + "/C/media/images/received");
        farm->Refresh();
        ASSERT_TRUE(FxPluginMain(&plugin));
        void* out = nullptr;
        ASSERT_TRUE(plugin->QueryInterface(FX_IF_SOURCE_MANAGER, &out));
        manager = static_cast<ISourceManager*>(out);
        ASSERT_EQ(manager->Initialize(), FX_OK);
    }
    void TearDown() override {
        if (manager) manager->Release();
        if (plugin) {
            plugin->Unload();
            plugin->Release();
        }
        // After Unload and the last releases no source may be left, so a reference lost in a
        // failure path shows up here. The phone's files are removed only after this, when the
        // plugin is gone.
        EXPECT_EQ(LiveSourceCount(), 0u);
        farm.reset();
        fxtest::SimulatorTest::TearDown();
    }

    // Also called between runs, to put back files that an earlier run may have deleted.
    void WritePhoneFiles() {
        for (const auto& [path, content] : kFiles) farm->WriteFile("phone", path, content);
    }
    // The caller owns the reference. A failed creation is recorded as a test failure and comes
    // back as null, so the tests that depend on the source check it first.
    ISource* NewSource() {
        ISource* source = nullptr;
        EXPECT_EQ(manager->CreateSource(Fx(plat::FromUtf8(kPhone)), &source), FX_OK);
        return source;
    }
    // The file item at `path`, from a full walk.
    IMediaItem* ItemAt(ISource* source, std::u16string_view path) {
        // The walk goes on to its end after a match. The matching item skips the Release and
        // passes to the caller with its reference; the others, including a second match, are
        // released here. Null means that the walk could not start or the path was not met.
        IEnumMediaItem* e = nullptr;
        if (source->EnumMediaItems(kAllFiles, &e, false) != FX_OK) return nullptr;
        IMediaItem* found = nullptr;
        for (;;) {
            MediaItemRecord record = fxtest::NewRecord();
            if (e->Next(&record) != FX_OK) break;
            if (!found && fxtest::PathOf(record.item) == path) {
                found = record.item;
                continue;
            }
            record.item->Release();
        }
        e->Release();
        return found;
    }

    std::unique_ptr<fxtest::TempFarm> farm;
    IFxPlugin* plugin = nullptr;
    ISourceManager* manager = nullptr;
    fxtest::ScopedFileTypes types{{{u"jpg", 1}}};
};

TEST_F(AllocationFailure, PluginEntryAndPluginObject) {
    EachAllocationFails("FxPluginMain", true, false, [&](long n) {
        IFxPlugin* made = nullptr;
        Arm(n);
        const bool ok = FxPluginMain(&made);
        const Outcome r{ok, Disarm()};
        if (made) made->Release();
        return r;
    });
    // The handle is turned into 1 or 0 for the outcome and freed after Disarm, so that the freeing
    // is not part of what is tested. A failed load passes null on to FreeLibraryFile.
    EachAllocationFails("IFxPlugin Load", true, false, [&](long n) {
        Arm(n);
        void* library = plugin->Load();
        const Outcome r{library != nullptr, Disarm()};
        plat::FreeLibraryFile(library);
        return r;
    });
    EachAllocationFails("ISourceManager Initialize", FX_OK, FX_E_FAIL, [&](long n) {
        // Unloading first keeps Initialize from finding what the run before had already set up.
        plugin->Unload();
        Arm(n);
        return Outcome{manager->Initialize(), Disarm()};
    });
    EachAllocationFails("IFxPlugin Unload", true, false, [&](long n) {
        // The run before left the module unloaded, so it needs initialising again before there can
        // be a source for Unload to destroy.
        EXPECT_EQ(manager->Initialize(), FX_OK);
        ISource* held = NewSource();  // Unload destroys what the host still holds
        Arm(n);
        const Outcome r{plugin->Unload(), Disarm()};
        if (held) held->Release();
        return r;
    });
    // The last Unload run ended with the module unloaded, and the entry points below need it
    // initialised.
    ASSERT_EQ(manager->Initialize(), FX_OK);
    EachAllocationFails("ISourceManager EnumSources", FX_OK, FX_E_FAIL, [&](long n) {
        IEnumSource* e = nullptr;
        Arm(n);
        const Outcome r{manager->EnumSources(&e), Disarm()};
        if (r.result == FX_OK) {
            int32_t count = 0;
            EXPECT_EQ(e->GetCount(&count), FX_OK);
            // The simulated farm has one phone, so a successful enumeration must list exactly one
            // source, even if an allocation failed on the way.
            EXPECT_EQ(count, 1);
            e->Release();
        }
        return r;
    });
    // Arguments are made before arming: only the module's own work may fail.
    const std::u16string phoneId = plat::FromUtf8(kPhone);
    EachAllocationFails("ISourceManager CreateSource", FX_OK, FX_E_FAIL, [&](long n) {
        ISource* source = nullptr;
        Arm(n);
        const Outcome r{manager->CreateSource(Fx(phoneId), &source), Disarm()};
        // The pointer must be filled exactly when the call reports success. A failure with a
        // source attached would leave the host with a reference it does not expect.
        EXPECT_EQ(source != nullptr, r.result == FX_OK);
        if (source) source->Release();
        return r;
    });
    fxtest::TestListener listener;
    EachAllocationFails("ISourceManager AddListener", FX_OK, FX_E_FAIL, [&](long n) {
        Arm(n);
        const Outcome r{manager->AddListener(&listener, 0), Disarm()};
        // A listener the module did not take holds no reference of it.
        EXPECT_EQ(listener.Refs(), r.result == FX_OK ? 2 : 1);
        if (r.result == FX_OK) manager->RemoveListener(&listener);
        EXPECT_EQ(listener.Refs(), 1);
        return r;
    });

    // SetFileTypes changes a table that outlives this test body, so its content is saved here and
    // put back at the end.
    const std::vector<FileTypeEntry> before = FileTypeTable();
    fxtest::TestFileTypes types({{u"jpg", 1}, {u"mp4", 4}, {u"mp3", 2}});
    EachAllocationFails("ISourceManager SetFileTypes", FX_OK, FX_E_FAIL, [&](long n) {
        // One old entry against three new ones lets the size alone tell whether the table was
        // replaced, left as it was, or filled in part.
        FileTypeTable() = {{u"old", 1}};
        Arm(n);
        const Outcome r{manager->SetFileTypes(&types), Disarm()};
        // All or nothing: a list that could not be read leaves the table as it was.
        EXPECT_EQ(FileTypeTable().size(), r.result == FX_OK ? 3u : 1u);
        return r;
    });
    FileTypeTable() = before;
}

TEST_F(AllocationFailure, SourceSlots) {
    ISource* source = NewSource();
    ASSERT_NE(source, nullptr);
    EachAllocationFails("ISource EnumMediaItems", FX_OK, FX_E_FAIL, [&](long n) {
        IEnumMediaItem* e = nullptr;
        Arm(n);
        const Outcome r{source->EnumMediaItems(kAllFiles, &e, false), Disarm()};
        EXPECT_EQ(e != nullptr, r.result == FX_OK);
        if (e) e->Release();
        return r;
    });
    fxtest::TempDir pc;
    const std::u16string destination = pc.Path16();
    EachAllocationFails("ISource CopyItems", FX_OK, FX_E_FAIL, [&](long n) {
        // The folder is emptied for each run, so files copied by an earlier run cannot influence
        // this one.
        fs::remove_all(fxtest::PathFromUtf8(pc.Path()));
        fs::create_directories(fxtest::PathFromUtf8(pc.Path()));
        // Starting from -1 shows whether a successful call really set the count. The expected 2
        // are img1.jpg and img2.jpg.
        int32_t count = -1;
        Arm(n);
        const Outcome r{source->CopyItems(kAllFiles, Fx(destination), &count, 0, nullptr), Disarm()};
        if (r.result == FX_OK) {
            EXPECT_EQ(count, 2);
        }
        return r;
    });
    EachAllocationFails("ISource DeleteItems", FX_OK, FX_E_FAIL, [&](long n) {
        // A failed run may have deleted one file and not the other, so both are written again and
        // the farm refreshed before the next attempt.
        WritePhoneFiles();
        farm->Refresh();
        int32_t count = -1;
        Arm(n);
        return Outcome{source->DeleteItems(kAllFiles, &count, nullptr), Disarm()};
    });
    // The last DeleteItems run succeeded and left the phone without its pictures.
    WritePhoneFiles();
    farm->Refresh();

    const std::string pcFile = pc.Path() + "/sent.jpg";
    std::ofstream(fxtest::PathFromUtf8(pcFile), std::ios::binary) << "sent";
    const std::u16string pcPath = fxtest::NativePcPath(plat::FromUtf8(pcFile));
    const std::string onPhone = farm->PhoneFolder("phone") + "/C/media/images/received/sent.jpg";
    void* out = nullptr;
    // Each QueryInterface hands out a reference of its own, so the sink and the logger are
    // released separately from the source. `out` can serve twice because its value is cast and
    // stored at once.
    ASSERT_TRUE(source->QueryInterface(FX_IF_SINK, &out));
    ISink* sink = static_cast<ISink*>(out);
    ASSERT_TRUE(source->QueryInterface(FX_IF_LOGGER, &out));
    ILogger* logger = static_cast<ILogger*>(out);
    EachAllocationFails("ISink PutFile", FX_OK, FX_E_FAIL, [&](long n) {
        // The target is removed before each run, so PutFile has to create it anew and does not
        // meet a file left by the run before.
        fs::remove(fxtest::PathFromUtf8(onPhone));
        farm->Refresh();
        Arm(n);
        return Outcome{sink->PutFile(Fx(pcPath), Fx(u"Phone Memory (C)\\media\\images\\received\\sent.jpg"), nullptr,
                                     0),
                       Disarm()};
    });
    // PutLogFile is given no destination. This path follows from dev-log-folder in the profile and
    // the name of the PC file, and it is cleared for each run in the same way.
    const std::string onPhoneLog = farm->PhoneFolder("phone") + "/C/Data/Logs/sent.jpg";
    EachAllocationFails("ILogger PutLogFile", FX_OK, FX_E_FAIL, [&](long n) {
        fs::remove(fxtest::PathFromUtf8(onPhoneLog));
        farm->Refresh();
        Arm(n);
        return Outcome{logger->PutLogFile(Fx(pcPath)), Disarm()};
    });
    logger->Release();
    sink->Release();
    source->Release();
}

TEST_F(AllocationFailure, EnumeratorAndItemSlots) {
    ISource* source = NewSource();
    ASSERT_NE(source, nullptr);
    const std::vector<std::u16string> all = {u"C:\\media\\images\\img1.jpg", u"C:\\media\\images\\sub\\img2.jpg"};
    {
        IEnumMediaItem* e = nullptr;
        ASSERT_EQ(source->EnumMediaItems(kAllFiles, &e, false), FX_OK);
        // Without a failure, the walk must give exactly these two paths in this order. The runs
        // below compare with the same list after a failure.
        ASSERT_EQ(fxtest::PathsOf(fxtest::Drain(e)), all);
        e->Release();
    }
    EachAllocationFails("IEnumMediaItem Next", FX_OK, FX_E_FAIL, [&](long n) {
        IEnumMediaItem* e = nullptr;
        EXPECT_EQ(source->EnumMediaItems(kAllFiles, &e, false), FX_OK);
        MediaItemRecord record = fxtest::NewRecord();
        // The first Next walks the folders down to the first file.
        Arm(n);
        const Outcome r{e->Next(&record), Disarm()};
        // Success after a failed allocation must still yield the first file; moving on silently to
        // the second would hide a loss from the host.
        if (r.result == FX_OK) {
            EXPECT_EQ(fxtest::PathOf(record.item), u"C:\\media\\images\\img1.jpg");
            record.item->Release();
        } else {
            // The enumerator stays usable: walked again, it gives everything.
            EXPECT_EQ(e->Reset(), FX_OK);
            EXPECT_EQ(fxtest::PathsOf(fxtest::Drain(e)), all);
        }
        e->Release();
        return r;
    });
    EachAllocationFails("IEnumMediaItem Reset", FX_OK, FX_E_FAIL, [&](long n) {
        IEnumMediaItem* e = nullptr;
        EXPECT_EQ(source->EnumMediaItems(kAllFiles, &e, false), FX_OK);
        Arm(n);
        const Outcome r{e->Reset(), Disarm()};
        e->Release();
        return r;
    });

    // This one item serves the CopyTo, Delete and GetPath runs, so it has to go on working after
    // each failure and after its file was deleted and written again.
    IMediaItem* item = ItemAt(source, u"C:\\media\\images\\img1.jpg");
    ASSERT_NE(item, nullptr);
    fxtest::TempDir pc;
    const std::u16string destination = pc.Path16();
    // CopyTo accepts a folder, where the copy keeps the name img1.jpg, or a full file path as
    // here, which gives the copy a new name.
    const std::u16string renamed = fxtest::PcJoin(pc.Path16(), u"renamed.jpg");
    EachAllocationFails("IMediaItem CopyTo", FX_OK, FX_E_FAIL, [&](long n) {
        fs::remove_all(fxtest::PathFromUtf8(pc.Path()));
        fs::create_directories(fxtest::PathFromUtf8(pc.Path()));
        Arm(n);
        const Outcome r{item->CopyTo(Fx(destination), false, nullptr), Disarm()};
        if (r.result == FX_OK) {
            EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/img1.jpg"), "image one");
        } else {
            // No partial file looking complete.
            EXPECT_FALSE(fxtest::FileExists(pc.Path() + "/img1.jpg"));
        }
        return r;
    });
    EachAllocationFails("IMediaItem CopyTo with delete after", FX_OK, FX_E_FAIL, [&](long n) {
        fs::remove_all(fxtest::PathFromUtf8(pc.Path()));
        fs::create_directories(fxtest::PathFromUtf8(pc.Path()));
        // Since a successful run deletes the phone's file, it has to be there again before the
        // next one.
        WritePhoneFiles();
        farm->Refresh();
        Arm(n);
        const Outcome r{item->CopyTo(Fx(renamed), true, nullptr), Disarm()};
        const bool onPhone = fxtest::FileExists(farm->PhoneFolder("phone") + "/C/media/images/img1.jpg");
        const bool onPc = fxtest::ReadFileBytes(pc.Path() + "/renamed.jpg") == "image one";
        // The phone's file goes only when its copy is whole on the PC.
        EXPECT_TRUE(onPhone || onPc);
        // A failure result promises more than the check above: the phone still has its file,
        // whatever is on the PC.
        if (r.result != FX_OK) {
            EXPECT_TRUE(onPhone);
        }
        return r;
    });
    WritePhoneFiles();
    farm->Refresh();
    EachAllocationFails("IMediaItem Delete", FX_OK, FX_E_FAIL, [&](long n) {
        WritePhoneFiles();
        farm->Refresh();
        Arm(n);
        return Outcome{item->Delete(), Disarm()};
    });
    // The last Delete run removed the file, so it is restored before the properties of the item
    // are asked for.
    WritePhoneFiles();
    farm->Refresh();
    IMediaItemProperties* properties = fxtest::PropertiesOf(item);
    ASSERT_NE(properties, nullptr);
    EachAllocationFails("IMediaItemProperties GetPath", FX_OK, FX_E_FAIL, [&](long n) {
        FxChar buffer[260] = {};
        Arm(n);
        // The buffer is the test's own, and what it holds is compared only after success.
        const Outcome r{properties->GetPath(buffer, 260), Disarm()};
        if (r.result == FX_OK) {
            EXPECT_EQ(plat::FromFx(buffer), u"C:\\media\\images\\img1.jpg");
        }
        return r;
    });
    properties->Release();
    item->Release();

    // A folder item's own walk.
    IEnumMediaItem* top = nullptr;
    ASSERT_EQ(source->EnumMediaItems(FX_TYPE_FOLDER, &top, true), FX_OK);
    MediaItemRecord record = fxtest::NewRecord();
    ASSERT_EQ(top->Next(&record), FX_OK);
    // The reference in the record belongs to the test, so the folder item must remain usable after
    // the enumerator that delivered it is released.
    top->Release();
    IMediaItem* folder = record.item;
    EachAllocationFails("IMediaItem EnumChildren", FX_OK, FX_E_FAIL, [&](long n) {
        IEnumMediaItem* e = nullptr;
        Arm(n);
        const Outcome r{folder->EnumChildren(kAllFiles, &e, false), Disarm()};
        // As with the source's own walk, an enumerator may come back only with success; one handed
        // out with a failure would go unreleased by a host that trusts the result.
        EXPECT_EQ(e != nullptr, r.result == FX_OK);
        if (e) e->Release();
        return r;
    });
    folder->Release();
    source->Release();
}

}  // namespace
