// Fault injection on every ordinal and the trace of calls with their
// arguments as texts.
#include "tests/connsim/SimFixture.h"

namespace simtest {
namespace {

using namespace std::chrono;

// Fetches the arguments of one traced call as strings, asking for each text twice: first without a
// buffer to learn its length, then to fill it.
std::vector<std::string> Args(size_t index) {
    std::vector<std::string> out;
    for (size_t a = 0; a < ConnSim_TraceArgCount(index); ++a) {
        // The length returned leaves out the closing zero, which is why the next call passes one
        // more than size(); that zero lands on the string's own terminator.
        std::string text(ConnSim_TraceArg(index, a, nullptr, 0), '\0');
        ConnSim_TraceArg(index, a, text.data(), text.size() + 1);
        out.push_back(text);
    }
    return out;
}

// This routine and the next do nothing: the tests need only valid addresses to register.
uint32_t CONNAPI NoteFile(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t CONNAPI NoteDevice(uint32_t, const FxChar*) { return 0; }

// Atomic because the test waits on it while the routine may be called from another thread.
std::atomic<int> g_removals{0};
uint32_t CONNAPI CountRemovals(uint32_t status, const FxChar*) {
    // Only the low 16 bits tell the event, so the upper half is masked off before comparing.
    if ((status & 0xFFFF) == 2) ++g_removals;
    return 0;
}

class FaultTraceTest : public SimFixture {
protected:
    // Initialises the library and opens the phone at once. Faults are set afterwards, so their
    // counts do not include these calls.
    void SetUp() override {
        SimFixture::SetUp();
        phone_ = AddPhone("p", "identifier=phone\n");
        WriteFile(phone_ / "C" / "Data" / "a.jpg", "picture");
        fs::create_directories(phone_ / "C" / "Data" / "Sub");
        Init();
        fs_ = Open("phone");
    }
    fs::path phone_;
    uint32_t fs_ = 0;
};

// Counting begins at the call that sets a fault: the ConnAPI_202 made before it is ignored, the
// next one succeeds and the one after that fails.
TEST_F(FaultTraceTest, NthCallOfAnOrdinal) {
    uint32_t count = 0;
    ASSERT_EQ(0u, ConnAPI_202(manager_, &count));
    ConnSim_FailCall(202, 2, 0x80001234u);  // counted from here: the second call after this one
    EXPECT_EQ(0u, ConnAPI_202(manager_, &count));
    EXPECT_EQ(0x80001234u, ConnAPI_202(manager_, &count));
    EXPECT_EQ(0u, ConnAPI_202(manager_, &count));

    ConnSim_FailCall(202, 0, 0x80005678u);  // every later call
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0x80005678u, ConnAPI_202(manager_, &count));
    ConnSim_ClearFaults();
    EXPECT_EQ(0u, ConnAPI_202(manager_, &count));

    // Stacked on one call: the first code set wins, and the delay is taken too.
    ConnSim_FailCall(202, 1, 0x80000011u);
    // Aimed at the same call as the line above, so it is used up there although its code is not
    // returned; the last check shows that it does not wait for the next call.
    ConnSim_FailCall(202, 1, 0x80000022u);
    ConnSim_DelayCall(202, 1, 30);
    const auto start = steady_clock::now();
    EXPECT_EQ(0x80000011u, ConnAPI_202(manager_, &count));
    // Only a lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(steady_clock::now() - start, milliseconds(30));
    EXPECT_EQ(0u, ConnAPI_202(manager_, &count));
}

// First gets real handles, records and data, so that the calls have something to act on if the
// fault fails to stop them. Then each ordinal is made to fail once, and the state is compared with
// what it was before.
TEST_F(FaultTraceTest, AFailedCallDoesNothing) {
    const std::u16string id = u"phone", path = u"\\\\C:\\Data", file = u"a.jpg", folder = u"\\\\C:\\Data\\",
                         type = u"x-obex/capability";
    const std::string pcFolder = pc_.string() + "/";
    const std::u16string pc = U16(pcFolder);
    uint32_t search = 0;
    ASSERT_EQ(0u, ConnAPI_308(fs_, 0, &search, Fx(path)));
    ConnFolderInfo folderInfo{};
    ASSERT_EQ(0u, ConnAPI_309(search, &folderInfo));
    ConnFileInfo fileInfo{};
    ASSERT_EQ(0u, ConnAPI_310(search, &fileInfo));
    ConnObjectRequest request{};
    request.type = ConnAPI_100(Fx(type));
    uint8_t* data = nullptr;
    ASSERT_EQ(0u, ConnAPI_320(fs_, &request, &data, 0, nullptr));
    ConnDeviceEntry entries[2] = {};
    uint32_t count = 2;
    ASSERT_EQ(0u, ConnAPI_203(manager_, &count, entries));
    // Taken once everything has been handed out, so a failing call that allocates or releases
    // something shows as a difference.
    const size_t outstanding = ConnSim_OutstandingCount();

    // An unusual code, so that an error of the library's own is not mistaken for the injected one.
    constexpr uint32_t kCode = 0x80ABCDEFu;
    uint32_t handle = 0, one = 1, zero = 0;
    struct Case {
        // Must match the call beside it: with a wrong number the fault would stay pending and the
        // call would really run.
        uint32_t ordinal;
        std::function<uint32_t()> call;
    };
    // Several of these would wreck the later steps if they took effect, such as 301 closing the
    // phone, 311 ending the search or 11 ending the library.
    const Case cases[] = {
        {10, [] { return ConnAPI_10(10, 0, 0); }},
        {100, [&] { return ConnAPI_100(Fx(type)); }},
        {200, [&] { return ConnAPI_200(&handle); }},
        {201, [&] { return ConnAPI_201(manager_); }},
        {202, [&] { return ConnAPI_202(manager_, &count); }},
        {203, [&] { return ConnAPI_203(manager_, &count, entries); }},
        {205, [&] { return ConnAPI_205(count, entries); }},
        {208, [&] { return ConnAPI_208(manager_, 0, &NoteDevice); }},
        {300, [&] { return ConnAPI_300(Fx(id), &one, &handle, &zero); }},
        {301, [&] { return ConnAPI_301(fs_); }},
        {302, [&] { return ConnAPI_302(fs_, 0, &NoteFile); }},
        {308, [&] { return ConnAPI_308(fs_, 0, &handle, Fx(path)); }},
        {309, [&] { return ConnAPI_309(search, &folderInfo); }},
        {310, [&] { return ConnAPI_310(search, &fileInfo); }},
        {311, [&] { return ConnAPI_311(search); }},
        {316, [&] { return ConnAPI_316(fs_, Fx(file), Fx(path)); }},
        {318, [&] { return ConnAPI_318(fs_, kToPc, Fx(file), Fx(folder), Fx(pc)); }},
        {320, [&] { return ConnAPI_320(fs_, &request, &data, 0, nullptr); }},
        {323, [&] { return ConnAPI_323(&fileInfo); }},
        {324, [&] { return ConnAPI_324(&folderInfo); }},
        {326, [&] { return ConnAPI_326(data); }},
        {11, [] { return ConnAPI_11(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinal);
        ConnSim_FailCall(c.ordinal, 1, kCode);
        // Shared by the calls that return a handle, so it is cleared each time to show whether
        // this one wrote to it.
        handle = 0;
        EXPECT_EQ(kCode, c.call());
        EXPECT_EQ(0u, handle);
    }
    // Still the earlier number, although the list above contains both calls that hand out memory
    // and calls that take it back.
    EXPECT_EQ(outstanding, ConnSim_OutstandingCount());
    // Neither 208 nor 302 may have registered its routine.
    EXPECT_EQ(0u, ConnSim_DeviceRoutineCount());
    EXPECT_EQ(0u, ConnSim_FileRoutineCount());
    // The delete must have left the picture in place, and the copy must have put nothing in the PC
    // folder.
    EXPECT_TRUE(fs::exists(phone_ / "C" / "Data" / "a.jpg"));
    EXPECT_TRUE(fs::is_empty(pc_));
    // Everything still works afterwards: the faults were one-shot.
    EXPECT_EQ(0u, ConnAPI_324(&folderInfo));
    EXPECT_EQ(0u, ConnAPI_323(&fileInfo));
    EXPECT_EQ(0u, ConnAPI_326(data));
    EXPECT_EQ(0u, ConnAPI_205(count, entries));
    EXPECT_EQ(0u, ConnAPI_311(search));
    EXPECT_EQ(0u, ConnSim_OutstandingCount());
}

// The loss has to show everywhere: in the copy's result, its progress, the folder on the phone,
// the device routine, the device list and the handle still open.
TEST_F(FaultTraceTest, PhoneVanishesInTheMiddleOfACopy) {
    ASSERT_EQ(0u, ConnAPI_208(manager_, 0, &CountRemovals));
    // The counter and the file events are shared by the whole process, so both are cleared before
    // the copy.
    g_removals = 0;
    FileEvents::Get().Reset();
    ASSERT_EQ(0u, ConnAPI_302(fs_, 0, &FileEvents::Routine));
    WriteFile(pc_ / "big.bin", std::string(1 << 20, 'z'));
    ConnSim_VanishDuringCall(318, 1);
    EXPECT_EQ(kNoPhone, Copy(fs_, kToPhone, "big.bin", pc_.string(), "\\\\C:\\Data\\"));
    // Progress was reported at the start only; a 100 would tell the caller that the copy was
    // complete.
    EXPECT_EQ((std::vector<uint32_t>{0}), FileEvents::Get().Progress());
    // The part already written must be gone, so just the two entries from SetUp() remain.
    EXPECT_EQ((std::vector<std::string>{"Sub", "a.jpg"}), Names(phone_ / "C" / "Data"));
    // The removal may be reported after the copy has returned, hence the wait instead of a direct
    // check.
    ASSERT_TRUE(WaitFor([] { return g_removals.load() == 1; }));
    // Starts at a value that is plainly wrong, so the 0 below must have been written by the call.
    uint32_t count = 9;
    ASSERT_EQ(0u, ConnAPI_202(manager_, &count));
    EXPECT_EQ(0u, count);
    std::vector<ListedEntry> entries;
    EXPECT_EQ(kNoPhone, List(fs_, "\\\\", entries));
    FileEvents::Get().Reset();
}

TEST_F(FaultTraceTest, PhoneVanishesInTheMiddleOfAListing) {
    const std::u16string path = u"\\\\C:\\Data";
    uint32_t search = 0;
    ASSERT_EQ(0u, ConnAPI_308(fs_, 0, &search, Fx(path)));
    // The search is open already; its first step gives the folder "Sub", and the phone goes during
    // the second.
    ConnSim_VanishDuringCall(309, 2);
    ConnFolderInfo info{};
    ASSERT_EQ(0u, ConnAPI_309(search, &info));
    EXPECT_EQ(0u, ConnAPI_324(&info));
    EXPECT_EQ(kNoPhone, ConnAPI_309(search, &info));
    // The search handle outlives the phone and still has to be closed by the caller.
    EXPECT_EQ(0u, ConnAPI_311(search));
    // A phone that has vanished stays away until it is attached, so the open below needs this to
    // have a phone to lose.
    ConnSim_Attach(Fx(u"phone"), nullptr, 0, 1);
    ConnSim_VanishDuringCall(300, 1);
    uint32_t one = 1, zero = 0, fileSystem = 0;
    EXPECT_EQ(kNoPhone, ConnAPI_300(Fx(u"phone"), &one, &fileSystem, &zero));
    // No fault is left for this call; it fails because the phone is really gone.
    EXPECT_EQ(kNoPhone, ConnAPI_300(Fx(u"phone"), &one, &fileSystem, &zero));
}

// Between two steps of a search its phone is pulled out: the next step
// answers that the phone has gone, also once it is back (a new arrival), and
// a phone that comes or goes beside it changes nothing.
TEST_F(FaultTraceTest, PhonePulledOutBetweenTwoStepsOfAListing) {
    const std::u16string path = u"\\\\C:\\Data";
    uint32_t search = 0;
    ASSERT_EQ(0u, ConnAPI_308(fs_, 0, &search, Fx(path)));
    ConnFolderInfo info{};
    ASSERT_EQ(0u, ConnAPI_309(search, &info));
    EXPECT_EQ(0u, ConnAPI_324(&info));
    // Another phone comes and goes between two steps, to show that the search watches its own
    // phone and not just any change of devices.
    ConnSim_Attach(Fx(u"other"), Fx(u"Other"), 0, 1);
    ConnSim_Detach(Fx(u"other"));
    ConnFileInfo file{};
    ASSERT_EQ(0u, ConnAPI_310(search, &file)) << "another phone came and went";
    EXPECT_EQ(0u, ConnAPI_323(&file));
    ConnSim_Detach(Fx(u"phone"));
    // "Sub" and "a.jpg" have both been given by now, so the search has nothing left to offer; the
    // lost phone must still be reported ahead of the end of the list.
    EXPECT_EQ(kNoPhone, ConnAPI_310(search, &file));
    ConnSim_Attach(Fx(u"phone"), nullptr, 0, 1);
    // The search belongs to the earlier arrival, so attaching the phone again does not revive it.
    EXPECT_EQ(kNoPhone, ConnAPI_310(search, &file));
    EXPECT_EQ(0u, ConnAPI_311(search));
}

TEST_F(FaultTraceTest, EveryCallWithItsArguments) {
    // Drops the calls made by SetUp(), so that the first case below is record 0.
    ConnSim_ClearTrace();
    uint32_t handle = 0, one = 1, zero = 0, count = 5;
    ConnDeviceEntry entries[5] = {};
    // é, a character outside the basic plane, and a lone surrogate.
    const std::u16string name = u"caf\u00E9 \U0001F600 \xD800!", folder = u"\\\\C:\\Data\\", target = u"/pc/x";
    const std::u16string id = u"phone";
    struct Case {
        std::function<uint32_t()> call;
        uint32_t ordinal;
        std::vector<std::string> args;
    };
    const std::string m = std::to_string(manager_), f = std::to_string(fs_);
    size_t index = 0;
    // The cases run in order and build on each other: count starts at 5, ConnAPI_202 sets it to 1,
    // and that is why ConnAPI_203 shows "1". Flags are traced as decimal numbers, so 4 | 0x20
    // becomes "36", and a lone surrogate turns into the replacement character. ConnAPI_11 stands
    // last because it ends the library.
    const Case cases[] = {
        {[] { return ConnAPI_10(10, 0, 7); }, 10, {"10", "0", "7"}},
        {[&] { return ConnAPI_200(&handle); }, 200, {"(out)"}},
        {[] { return ConnAPI_200(nullptr); }, 200, {"(null)"}},
        {[&] { return ConnAPI_202(manager_, &count); }, 202, {m, "(out)"}},
        {[&] { return ConnAPI_203(manager_, &count, entries); }, 203, {m, "1", "(out)"}},
        {[&] { return ConnAPI_205(count, nullptr); }, 205, {"1", "(null)"}},
        {[&] { return ConnAPI_208(manager_, 1, &NoteDevice); },
         208,
         {m, "1", std::to_string(reinterpret_cast<uintptr_t>(&NoteDevice))}},
        {[&] { return ConnAPI_300(Fx(id), &one, &handle, &zero); }, 300, {"phone", "1", "(out)", "0"}},
        {[&] { return ConnAPI_300(nullptr, nullptr, nullptr, nullptr); },
         300,
         {"(null)", "(null)", "(null)", "(null)"}},
        {[&] { return ConnAPI_302(fs_, 0, nullptr); }, 302, {f, "0", "(null)"}},
        {[&] { return ConnAPI_308(fs_, 0, &handle, Fx(folder)); }, 308, {f, "0", "(out)", "\\\\C:\\Data\\"}},
        {[&] { return ConnAPI_316(fs_, Fx(name), Fx(folder)); },
         316,
         {f, "caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD!", "\\\\C:\\Data\\"}},
        {[&] { return ConnAPI_318(fs_, 4 | 0x20, Fx(name), Fx(target), Fx(folder)); },
         318,
         {f, "36", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD!", "/pc/x", "\\\\C:\\Data\\"}},
        {[&] {
             // Sets the middle reserved word and the type only, so the text shows that each field
             // is printed in its own place.
             ConnObjectRequest r{};
             r.type = 7;
             r.reserved[1] = 3;
             return ConnAPI_320(fs_, &r, nullptr, 0, nullptr);
         },
         320,
         {f, "{name=(null) reserved=0,3,0 length=0 type=7}", "(null)", "0", "(null)"}},
        {[] { return ConnAPI_323(nullptr); }, 323, {"(null)"}},
        {[&] {
             ConnFolderInfo info{};
             info.name = Fx(id);  // not the library's: not read
             return ConnAPI_324(&info);
         },
         324,
         {"(unknown)"}},
        {[] { return ConnAPI_100(Fx(u"x-obex/capability")); }, 100, {"x-obex/capability"}},
        {[] { return ConnAPI_11(3); }, 11, {"3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinal);
        const uint32_t result = c.call();
        // One call must add exactly one record, even if it fails; the checks below index the trace
        // and need it to be there.
        ASSERT_EQ(index + 1, ConnSim_TraceCount());
        EXPECT_EQ(c.ordinal, ConnSim_TraceOrdinal(index));
        EXPECT_EQ(c.args, Args(index));
        // Compared with what the call really returned, so the table need not say which calls
        // succeed.
        EXPECT_EQ(result, ConnSim_TraceResult(index));
        ++index;
    }
    // The table's own ConnAPI_205 case passed null, so the entry filled by ConnAPI_203 still holds
    // its texts.
    ConnAPI_205(1, entries);
}

// The name has to be noted before the record is released: the first call shows "Data", while the
// second gets the same record after its text has been given back.
TEST_F(FaultTraceTest, RecordsHandedBackShowTheirNameOnce) {
    const std::u16string root = u"\\\\C:";
    uint32_t search = 0;
    ASSERT_EQ(0u, ConnAPI_308(fs_, 0, &search, Fx(root)));
    ConnFolderInfo info{};
    ASSERT_EQ(0u, ConnAPI_309(search, &info));
    // Leaves just the two ConnAPI_324 calls in the trace, as records 0 and 1.
    ConnSim_ClearTrace();
    EXPECT_EQ(0u, ConnAPI_324(&info));
    EXPECT_EQ(kInvalidArgument, ConnAPI_324(&info));  // the text is gone: the trace must not read it
    ASSERT_EQ(2u, ConnSim_TraceCount());
    EXPECT_EQ((std::vector<std::string>{"Data"}), Args(0));
    EXPECT_EQ((std::vector<std::string>{"(unknown)"}), Args(1));
    EXPECT_EQ(kInvalidArgument, ConnSim_TraceResult(1));
    EXPECT_EQ(0u, ConnAPI_311(search));
}

TEST_F(FaultTraceTest, TraceTextsAreCutToTheBuffer) {
    ConnSim_ClearTrace();
    const std::u16string path = u"\\\\C:\\Data";
    uint32_t search = 0;
    ASSERT_EQ(0u, ConnAPI_308(fs_, 0, &search, Fx(path)));
    // Filled with 'x', so a missing closing zero would show in the comparison.
    char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
    // Argument 3 is the path, 9 characters long. The result is that full length, while the 5-byte
    // buffer takes the first 4 and a closing zero.
    EXPECT_EQ(9u, ConnSim_TraceArg(0, 3, buffer, sizeof buffer));
    EXPECT_STREQ("\\\\C:", buffer);
    // An argument that does not exist gives length 0 and an empty text, so the buffer does not
    // keep the previous one.
    EXPECT_EQ(0u, ConnSim_TraceArg(0, 9, buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(0u, ConnSim_TraceArg(7, 0, buffer, sizeof buffer));
    EXPECT_EQ(0u, ConnSim_TraceArgCount(7));

    ConnSim_EnableTrace(0);
    // Made while tracing is off, so the count below stays at the one ConnAPI_308 call.
    ConnAPI_311(search);
    EXPECT_EQ(1u, ConnSim_TraceCount());
    // Switched on again so that tracing does not stay off beyond this test.
    ConnSim_EnableTrace(1);
    ConnSim_ClearTrace();
    EXPECT_EQ(0u, ConnSim_TraceCount());
    EXPECT_TRUE(fxtest::Trace().empty());
}

}  // namespace
}  // namespace simtest
