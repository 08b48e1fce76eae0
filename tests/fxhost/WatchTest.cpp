// watch serves every phone that arrives, each into a folder of its own, and
// one phone it cannot serve stops none of the others.
#include "FxhostFixture.h"

using namespace fxtest;

namespace {

TEST_F(Fxhost, WatchGivesEachPhoneAStableFolderAndGoesOnPastOneItCannotServe) {
    const std::string usb = "USB\\VID_0421&PID_0500\\7&2A3B4C5D&0&0000";
    const std::string longId = "LONG-" + std::string(250, 'x');  // as long as a device record holds
    fs::rename(N8(), root_ / "n8-pocket");
    fs::remove_all(farm_ / "zuvud-c3");
    // The folder for BAD-1 is taken by a file: that phone cannot be served.
    WriteFile(dest_ / "BAD-1", "not a folder");
    const pid_t pid = Start({"watch", "--new-only", dest_.string()});
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "out").find("Watching") != std::string::npos; }));

    const auto plug = [&](const std::string& folder, const std::string& id) {
        const fs::path staged = root_ / ("staged-" + folder);
        WriteFile(staged / "phone.ini", "identifier=" + id + "\n");
        WriteFile(staged / "C/Images/a.jpg", id.substr(0, 8));
        fs::rename(staged, farm_ / folder);
    };
    const auto importedCount = [&] {
        size_t n = 0;
        for (const std::string& l : Lines(ReadFile(root_ / "out"))) n += l.rfind("Imported ", 0) == 0;
        return n;
    };
    plug("bad", "BAD-1");
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "err").find("BAD-1") != std::string::npos; }));
    plug("usb", usb);
    ASSERT_TRUE(Eventually([&] { return importedCount() == 1; }));
    plug("long", longId);
    ASSERT_TRUE(Eventually([&] { return importedCount() == 2; }));

    // Each phone in one folder of its own, a plain name below DEST.
    std::map<std::string, std::string> folders;
    for (const auto& e : fs::directory_iterator(dest_)) {
        if (!e.is_directory()) continue;
        const auto files = Tree(e.path());
        ASSERT_EQ(files.size(), 1u) << e.path();
        folders[files.begin()->second] = e.path().filename().string();
        EXPECT_LE(e.path().filename().string().size(), 64u);
    }
    ASSERT_EQ(folders.size(), 2u);

    // Pulled out and plugged in again: announced, and the same folder again.
    fs::rename(farm_ / "usb", root_ / "usb-pocket");
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "out").find("Phone disconnected") != std::string::npos; }));
    fs::rename(root_ / "usb-pocket", farm_ / "usb");
    ASSERT_TRUE(Eventually([&] { return importedCount() == 3; }));
    ::kill(pid, SIGINT);
    const Result r = Wait(pid);
    EXPECT_EQ(r.exit, 3) << r.err;  // one phone could not be served
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    size_t dirs = 0;
    for (const auto& e : fs::directory_iterator(dest_)) dirs += e.is_directory();
    EXPECT_EQ(dirs, 2u);
    EXPECT_EQ(ReadFile(dest_ / "BAD-1"), "not a folder");
}

}  // namespace
