// Device notifications: phones coming and going in the farm or through the
// control interface reach every registered routine from the library's own
// thread, and a removed routine is never entered again.
#include <cstdlib>

#include "tests/connsim/SimFixture.h"

namespace simtest {
namespace {

// An empty value removes the variable on Windows but leaves it set and empty elsewhere, so the
// library has to take both as no setting for the resets in TearDown to work.
void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

struct Notice {
    uint32_t status;
    std::u16string identifier;
    // Compared with the test's own thread to prove that a routine was not run on the caller's
    // thread.
    std::thread::id thread;
    // A number chosen by the routine that saw the notice: 1 for RoutineA, 2 for RoutineB, 3 for
    // SelfRemovingRoutine.
    int routine;
};

// What the routines saw. Routines are plain functions, so this is global.
struct Notices {
    static Notices& Get() {
        static Notices n;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }
    void Add(int routine, uint32_t status, const FxChar* identifier) {
        std::lock_guard<std::mutex> lock(mutex);
        // The identifier is kept as a string of its own, so a notice can be read after the routine
        // has returned.
        seen.push_back({status, FromFx(identifier), std::this_thread::get_id(), routine});
    }
    // Hands out a copy, so that a test can walk through it without the lock while more notices
    // arrive.
    std::vector<Notice> Seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    size_t Count(uint32_t kind, const std::u16string& identifier) {
        size_t n = 0;
        // Seen takes the lock itself. Holding it here as well would deadlock, since std::mutex
        // cannot be locked twice by one thread.
        for (const Notice& s : Seen())
            if ((s.status & 0xFFFF) == kind && s.identifier == identifier) ++n;
        return n;
    }
    std::mutex mutex;
    std::vector<Notice> seen;
};

// "arrival 8 USB\new#1, removal 2 new": what a failed count saw.
std::string Describe(const std::vector<Notice>& seen) {
    std::string out;
    for (const Notice& n : seen) {
        if (!out.empty()) out += ", ";
        // The low 16 bits tell the event and the top byte the kind of connection: 0x08010001 reads
        // as "arrival 8".
        out += (n.status & 0xFFFF) == 1 ? "arrival " : (n.status & 0xFFFF) == 2 ? "removal " : "event ";
        out += std::to_string(n.status >> 24) + " ";
        // Characters beyond ASCII become a question mark, which keeps the message plain text.
        for (char16_t c : n.identifier) out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

uint32_t CONNAPI RoutineA(uint32_t status, const FxChar* identifier) {
    Notices::Get().Add(1, status, identifier);
    return 0;
}
uint32_t CONNAPI RoutineB(uint32_t status, const FxChar* identifier) {
    Notices::Get().Add(2, status, identifier);
    return 0;
}

// Stays inside until the test lets it go, and a while after, so the test
// sees it inside however late it looks and removes it while it runs.
std::atomic<bool> g_inside{false};
// Set by the test once it has seen g_inside; until then the routine keeps waiting.
std::atomic<bool> g_letGo{false};
std::atomic<int> g_slowCalls{0};
// g_inside is cleared as the last step, after a further 50 milliseconds. A removal that returned
// without waiting for the running call would therefore still find it true.
uint32_t CONNAPI SlowRoutine(uint32_t, const FxChar*) {
    g_inside = true;
    ++g_slowCalls;
    WaitFor([] { return g_letGo.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_inside = false;
    return 0;
}

std::atomic<uint32_t> g_manager{0};
std::atomic<uint32_t> g_countSeen{0};
uint32_t CONNAPI CallingRoutine(uint32_t, const FxChar*) {
    uint32_t count = 0;
    // One is added so that 0 keeps meaning that the call failed or was not made: with no phones
    // present the value is 1.
    if (ConnAPI_202(g_manager, &count) == 0) g_countSeen = count + 1;
    return 0;
}
// Takes itself off the list from within its own call. The removal must not wait for the running
// call to end here, as that call is this very one.
uint32_t CONNAPI SelfRemovingRoutine(uint32_t status, const FxChar* identifier) {
    Notices::Get().Add(3, status, identifier);
    ConnAPI_208(g_manager, 1, &SelfRemovingRoutine);
    return 0;
}

class HotplugTest : public SimFixture {
protected:
    // Notices outlive a test because they are global, so those of the test before are dropped
    // first.
    void SetUp() override {
        Notices::Get().Clear();
        SimFixture::SetUp();
    }
    void TearDown() override {
        SimFixture::TearDown();
        SetEnv("CONNSIM_WATCH", "");
        SetEnv("CONNSIM_POLL_MS", "");
    }
    // Waits for at least n, so surplus notices do not show here; tests that need an exact number
    // also check the size of Seen.
    bool WaitCount(uint32_t kind, const std::u16string& id, size_t n) {
        return WaitFor([&] { return Notices::Get().Count(kind, id) >= n; });
    }
};

// Event in the low half, bit 16 set, connection in the top byte: Arrival(8) is 0x08010001 and
// Removal(8) is 0x08010002.
constexpr uint32_t Arrival(uint32_t kind) { return 1u | (1u << 16) | (kind << 24); }
constexpr uint32_t Removal(uint32_t kind) { return 2u | (1u << 16) | (kind << 24); }

TEST_F(HotplugTest, PhoneFoldersComingAndGoing) {
    // The same steps run with the default way of watching and with polling, and must give the same
    // notices in the same order.
    for (const char* watch : {"", "poll"}) {
        SCOPED_TRACE(*watch ? watch : "inotify");
        // The library is reset before the notices are cleared and the variables and the farm are
        // changed, so the round before cannot add to this one.
        ConnSim_Reset();
        Notices::Get().Clear();
        SetEnv("CONNSIM_WATCH", watch);
        SetEnv("CONNSIM_POLL_MS", "20");
        fs::remove_all(farm_);
        fs::create_directories(farm_);
        ConnSim_SetFarm(farm_.string().c_str());
        // This phone is there before the routine is registered and must bring no arrival, which is
        // why four notices are expected at the end and not five.
        AddPhone("there", "identifier=there\n");
        Init();
        ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineA));

        // Made in one go.
        AddPhone("new", "identifier=USB\\new#1\nconnection=8\n");
        ASSERT_TRUE(WaitCount(1, u"USB\\new#1", 1));
        // Made first, described later.
        fs::create_directories(farm_ / "later" / "C");
        ConnSim_Refresh();
        // Refreshing and then waiting until the library is idle gives the missing notice a fair
        // chance to appear; checking at once would prove nothing.
        ASSERT_TRUE(ConnSim_WaitIdle(kEventLimitMs));
        EXPECT_EQ(0u, Notices::Get().Count(1, u"later"));
        WriteFile(farm_ / "later" / "phone.ini", "identifier=later\nconnection=16\n");
        ASSERT_TRUE(WaitCount(1, u"later", 1));
        // Moved in whole from elsewhere.
        WriteFile(pc_ / "moved" / "phone.ini", "identifier=moved\n");
        // The folder appears together with its description in one step. It names no connection,
        // and its arrival is expected with 2.
        fs::rename(pc_ / "moved", farm_ / "moved");
        ASSERT_TRUE(WaitCount(1, u"moved", 1));
        // Gone.
        fs::remove_all(farm_ / "new");
        ASSERT_TRUE(WaitCount(2, u"USB\\new#1", 1));
        ASSERT_TRUE(ConnSim_WaitIdle(kEventLimitMs));

        const auto seen = Notices::Get().Seen();
        // Two arrivals with a connection, one without, and one removal. The exact size also
        // catches doubled notices, which WaitCount would let pass.
        ASSERT_EQ(4u, seen.size()) << Describe(seen);
        EXPECT_EQ(Arrival(8), seen[0].status);
        EXPECT_EQ(Arrival(16), seen[1].status);
        EXPECT_EQ(Arrival(2), seen[2].status);
        EXPECT_EQ(Removal(8), seen[3].status);
        for (const Notice& n : seen) EXPECT_NE(std::this_thread::get_id(), n.thread);
        uint32_t one = 1, zero = 0, fileSystem = 0;
        const std::u16string gone = u"USB\\new#1";
        EXPECT_EQ(kNoPhone, ConnAPI_300(Fx(gone), &one, &fileSystem, &zero));
    }
}

// A description file is created empty and filled by its writer: whatever
// scans the farm in between must neither announce the folder under its own
// name nor drop a phone whose file is being rewritten in place.
TEST_F(HotplugTest, ADescriptionBeingWrittenIsTakenOnlyWhenWritten) {
    Init();
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineA));
    const fs::path file = farm_ / "new" / "phone.ini";
    // Makes a scan happen and compares the whole history so far, not just what is new, along with
    // the number of phones the library reports. A failed ASSERT leaves this lambda alone, so the
    // later steps still run.
    const auto scanned = [&](const char* step, std::vector<uint32_t> statuses, uint32_t count) {
        SCOPED_TRACE(step);
        ConnSim_Refresh();
        ASSERT_TRUE(ConnSim_WaitIdle(kEventLimitMs));
        const auto seen = Notices::Get().Seen();
        ASSERT_EQ(statuses.size(), seen.size()) << Describe(seen);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(statuses[i], seen[i].status) << i;
            EXPECT_EQ(u"USB\\new#1", seen[i].identifier) << i;
        }
        uint32_t devices = 0;
        EXPECT_EQ(0u, ConnAPI_202(manager_, &devices));
        EXPECT_EQ(count, devices);
    };
    fs::create_directories(file.parent_path());
    {
        // Opening the stream creates the empty file. The text reaches the disk for certain when
        // the stream closes at the end of the block, so the scan inside sees a file with nothing
        // in it.
        std::ofstream writing(file, std::ios::binary);
        scanned("created, not yet written", {}, 0);
        writing << "identifier=USB\\new#1\nconnection=8\n";
    }
    scanned("written", {Arrival(8)}, 1);
    {
        // Truncating empties the file of a phone that is already known. The scan must neither
        // report a removal nor lower the count.
        std::ofstream rewriting(file, std::ios::binary | std::ios::trunc);
        scanned("being rewritten", {Arrival(8)}, 1);
        rewriting << "identifier=USB\\new#1\nconnection=8\nname=Renamed\n";
    }
    // The new name alone brings no further notice: the history still holds the one arrival.
    scanned("rewritten", {Arrival(8)}, 1);
    // A missing file, unlike an empty one, does mean that the phone has gone.
    fs::remove(file);
    scanned("description gone", {Arrival(8), Removal(8)}, 0);
}

TEST_F(HotplugTest, EveryRegistrationHearsAttachAndDetach) {
    Init();
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineA));
    // Registering the same routine twice is allowed and makes two registrations, so RoutineA hears
    // each event twice.
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineA));
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineB));
    EXPECT_EQ(3u, ConnSim_DeviceRoutineCount());
    const std::u16string id = u"attached";
    ConnSim_Attach(Fx(id), Fx(id), 4, 1);
    ConnSim_Attach(Fx(id), Fx(id), 4, 1);  // already there: nothing new
    ConnSim_Detach(Fx(id));
    ConnSim_Detach(Fx(id));
    ASSERT_TRUE(ConnSim_WaitIdle(kEventLimitMs));
    const auto seen = Notices::Get().Seen();
    ASSERT_EQ(6u, seen.size());
    // Three registrations times two events gives six notices, each event going through the
    // registrations in the order they were made. The second attach and the second detach add none.
    const int order[] = {1, 1, 2, 1, 1, 2};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(i < 3 ? Arrival(4) : Removal(4), seen[i].status) << i;
        EXPECT_EQ(order[i], seen[i].routine) << i;
        EXPECT_EQ(id, seen[i].identifier);
        EXPECT_NE(std::this_thread::get_id(), seen[i].thread);
    }
}

TEST_F(HotplugTest, FiringWaitsForEveryRoutine) {
    Init();
    const std::u16string id = u"fired";
    ConnSim_FireDeviceNotification(0x12345678, Fx(id));  // nobody registered: returns at once
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineA));
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineB));
    ConnSim_FireDeviceNotification(0x08020004, Fx(id));
    // No waiting is needed before this: firing returns after the routines have run.
    const auto seen = Notices::Get().Seen();
    ASSERT_EQ(2u, seen.size());
    // The status is passed on as given, although it is neither an arrival nor a removal.
    EXPECT_EQ(0x08020004u, seen[0].status);
    EXPECT_EQ(id, seen[1].identifier);
    EXPECT_NE(std::this_thread::get_id(), seen[0].thread);
    EXPECT_EQ(seen[0].thread, seen[1].thread);
}

TEST_F(HotplugTest, ARemovedRoutineIsNeverEnteredAgain) {
    Init();
    g_slowCalls = 0;
    // Has to be false before the routine is registered, or the call would not stay inside until
    // the test has seen it.
    g_letGo = false;
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &SlowRoutine));
    const std::u16string id = u"slow";
    ConnSim_Attach(Fx(id), Fx(id), 2, 1);
    ASSERT_TRUE(WaitFor([] { return g_inside.load(); }));
    // The routine is released just before the removal, so the removal meets a call that still has
    // about 50 milliseconds to run.
    g_letGo = true;
    EXPECT_EQ(0u, ConnAPI_208(manager_, 1, &SlowRoutine));
    EXPECT_FALSE(g_inside.load());  // the call in flight had ended
    // Taken after the removal has returned; the detach and the fired notice that follow must not
    // raise it.
    const int calls = g_slowCalls;
    ConnSim_Detach(Fx(id));
    ConnSim_FireDeviceNotification(1, Fx(id));
    ASSERT_TRUE(ConnSim_WaitIdle(kEventLimitMs));
    EXPECT_EQ(calls, g_slowCalls.load());
    // The registration is already gone, so a second removal finds nothing and is refused.
    EXPECT_EQ(kInvalidArgument, ConnAPI_208(manager_, 1, &SlowRoutine));
}

TEST_F(HotplugTest, RoutinesMayCallTheLibrary) {
    Init();
    // The routines have no argument for the manager, so it must be in the global before they are
    // registered.
    g_manager = manager_;
    g_countSeen = 0;
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &CallingRoutine));
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &SelfRemovingRoutine));
    const std::u16string id = u"x";
    ConnSim_FireDeviceNotification(1, Fx(id));
    EXPECT_EQ(1u, g_countSeen.load());
    // The self-removing routine is gone after its first call, and CallingRoutine stays.
    EXPECT_EQ(1u, ConnSim_DeviceRoutineCount());
    ConnSim_FireDeviceNotification(1, Fx(id));
    // The second notice did not reach the removed routine, so its record is still the only one.
    EXPECT_EQ(1u, Notices::Get().Count(1, id));
}

TEST_F(HotplugTest, ClosingTheManagerOrTheLibraryDropsItsRoutines) {
    Init();
    uint32_t second = 0;
    ASSERT_EQ(0u, ConnAPI_200(&second));
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineA));
    ASSERT_EQ(0u, ConnAPI_208(second, 0, &RoutineB));
    EXPECT_EQ(kInvalidArgument, ConnAPI_208(manager_, 1, &RoutineB));  // registered through the other handle
    EXPECT_EQ(kInvalidHandle, ConnAPI_208(manager_ + 1000, 0, &RoutineA));
    EXPECT_EQ(kInvalidArgument, ConnAPI_208(manager_, 0, nullptr));
    // Closing one manager drops RoutineB and leaves RoutineA, which belongs to the other handle;
    // closing the library then drops that one too.
    EXPECT_EQ(0u, ConnAPI_201(second));
    EXPECT_EQ(1u, ConnSim_DeviceRoutineCount());
    EXPECT_EQ(0u, ConnAPI_11(0));
    EXPECT_EQ(0u, ConnSim_DeviceRoutineCount());
    const std::u16string id = u"late";
    ConnSim_Attach(Fx(id), Fx(id), 2, 1);
    // Waiting until the library is idle makes the empty list below mean that nothing was
    // delivered, not that it had not come yet.
    ASSERT_TRUE(ConnSim_WaitIdle(kEventLimitMs));
    EXPECT_TRUE(Notices::Get().Seen().empty());
}

// Test threads drive the control interface while the caller's thread uses the
// entry points and the library's thread delivers: for ThreadSanitizer.
TEST_F(HotplugTest, ControlThreadsAlongsideTheCaller) {
    AddPhone("p", "identifier=farm\n");
    WriteFile(farm_ / "p" / "C" / "a.jpg", "x");
    Init();
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &RoutineA));
    // The control thread does all its rounds however late it starts, and the
    // caller keeps going until it has finished, so the two always overlap.
    std::atomic<bool> controlDone{false};
    // The thread uses controlDone by reference, so the flag is declared first and outlives it. A
    // jthread joins when it is destroyed, so a failed ASSERT in the loop below can leave the test
    // while the thread is still running.
    std::jthread control([&] {
        for (int i = 0; i < 200; ++i) {
            // Five identifiers, ta to te, are used in turn. A detach follows in every third round,
            // so some attaches meet a phone that is already there and change nothing.
            const std::u16string id = u"t" + std::u16string(1, static_cast<char16_t>(u'a' + i % 5));
            ConnSim_Attach(Fx(id), Fx(id), 2, 1);
            if (i % 3 == 0) ConnSim_Detach(Fx(id));
            ConnSim_TraceCount();
        }
        controlDone = true;
    });
    for (int i = 0; i < 100 || !controlDone; ++i) {
        uint32_t count = 0;
        ASSERT_EQ(0u, ConnAPI_202(manager_, &count));
        // Phones may come or go between the two calls, so the number from 202 can be out of date
        // here. 203 gets count by address, and 205 is given whatever it holds afterwards.
        std::vector<ConnDeviceEntry> entries(count);
        ASSERT_EQ(0u, ConnAPI_203(manager_, &count, entries.data()));
        ASSERT_EQ(0u, ConnAPI_205(count, entries.data()));
        const uint32_t fileSystem = Open("farm");
        std::vector<ListedEntry> listed;
        EXPECT_EQ(0u, List(fileSystem, "\\\\C:", listed));
        // Closing in each round, like releasing the entries above, is what lets the count of
        // outstanding objects be 0 at the end.
        EXPECT_EQ(0u, ConnAPI_301(fileSystem));
    }
    // Joined before waiting for idle, so that no further attach can follow the wait.
    control.join();
    ASSERT_TRUE(ConnSim_WaitIdle(kEventLimitMs));
    EXPECT_FALSE(Notices::Get().Seen().empty());
    EXPECT_EQ(0u, ConnSim_OutstandingCount());
}

}  // namespace
}  // namespace simtest
