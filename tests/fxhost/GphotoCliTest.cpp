// fxhost through the libgphoto2 connectivity library, end to end: the real
// program, the real libgphoto2 and its Directory Browse driver, serving a
// folder made from the demo phone's memory C: as a device.
#include "FxhostFixture.h"

using namespace fxtest;

namespace {

// Every case works on its own card folder, and the tree behind N8() is only read. Tests may
// therefore delete, rename or lock files under card_ freely, while DEST is dest_ from the base
// fixture.
class Gphoto : public Fxhost {
protected:
    void SetUp() override {
        Fxhost::SetUp();
        // The last part of this path shows up in the device's name: the folder "n8" is listed as
        // "Directory Browse (n8)", which the first case checks.
        card_ = root_ / "cards" / "n8";
        // Only the parent is made here. The recursive copy creates card_ itself, but it would fail
        // if the folder above were absent.
        fs::create_directories(card_.parent_path());
        fs::copy(N8() / "C", card_, fs::copy_options::recursive);
        // The device profile is a file Directory Browse does not show; most
        // cases take a card without one.
        fs::remove_all(card_ / "Data" / "NEF");
    }
    // An empty argument stands for the card. The watch case passes a path that does not exist yet,
    // so the folder can arrive later.
    std::map<std::string, std::string> Env(const std::string& folders = "") const {
        return {{"FXHOST_LIBRARY", "gphoto2"},
                {"CONNGP_FOLDERS", folders.empty() ? card_.string() : folders},
                {"CONNGP_POLL_MS", "50"}};
    }
    // Runs to the end before returning. Cases that must act while fxhost is working use Start and
    // Wait with Env() instead.
    Result Gp(const std::vector<std::string>& args) { return Run(args, Env()); }
    // The media files of the card as an import lays them out in DEST.
    std::map<std::string, std::string> Media() const {
        std::map<std::string, std::string> media;
        for (const auto& [rel, data] : Tree(card_)) {
            const std::string ext = fs::path(rel).extension().string();
            // Keys gain the memory's folder, so Data/Images/IMG_0001.jpg on the card is expected
            // as C/Data/Images/IMG_0001.jpg in DEST. The extension test is case-sensitive, and
            // Data/Others/notes.txt falls out here.
            if (ext == ".jpg" || ext == ".mp4" || ext == ".3gp" || ext == ".wav") media["C/" + rel] = data;
        }
        return media;
    }
    fs::path card_;
};

TEST_F(Gphoto, DevicesListsTheFolderDeviceAndNamesTheLibraryThatServes) {
    // FXHOST_LIBRARY is left out of this environment, so the option alone has to choose the
    // library.
    const Result r = Run({"--library", "gphoto2", "devices"}, {{"CONNGP_FOLDERS", card_.string()}});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Directory Browse (n8)"));
    EXPECT_THAT(r.out, HasSubstr("disk:" + card_.string()));
    EXPECT_THAT(r.out, HasSubstr("Library: gphoto2 ("));
    EXPECT_THAT(r.out, HasSubstr("/gphoto2/libConnAPI.so)"));
    // The environment chooses the same; without either, the simulator serves.
    const Result json = Run({"devices", "--json"}, Env());
    ASSERT_EQ(json.exit, 0) << json.err;
    ASSERT_EQ(json::parse(json.out).size(), 1u);
    const Result plain = Run({"devices"});
    EXPECT_THAT(plain.out, HasSubstr("Library: simulator ("));
    EXPECT_THAT(plain.out, HasSubstr(kN8));
    // An unknown library name must end in an error, not fall back to the simulator.
    const Result wrong = Run({"--library", "gphoto3", "devices"});
    EXPECT_EQ(wrong.exit, 2);
}

TEST_F(Gphoto, LsAndImportBringEveryMediaFileWithItsBytes) {
    const Result ls = Gp({"ls", "--flat"});
    ASSERT_EQ(ls.exit, 0) << ls.err;
    EXPECT_THAT(ls.out, HasSubstr("C:\\Data\\Images\\2024\\IMG_0004.jpg"));
    const Result r = Gp({"import", dest_.string(), "--no-report"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // Comparing whole maps catches a missing file, an extra one and changed bytes alike.
    EXPECT_EQ(Tree(dest_), Media());
}

TEST_F(Gphoto, ImportDeleteAfterDeletesEachFileOnlyOnceItsCopyIsVerified) {
    const auto before = Tree(card_);
    // Taken before the import, because Media() reads the card as it is now and the run is about to
    // empty it of media.
    const auto media = Media();
    const Result r = Gp({"import", dest_.string(), "--delete-after", "--no-report"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Tree(dest_), media);
    // Only what is not media stays on the card.
    EXPECT_EQ(Tree(card_),
              (std::map<std::string, std::string>{{"Data/Others/notes.txt", before.at("Data/Others/notes.txt")}}));
    ExpectNothingLost(before, card_, dest_ / "C");
}

TEST_F(Gphoto, DeleteAfterRefusesACardWhoseProfileTheDriverDoesNotShow) {
    // Puts back the profile that SetUp removed. It is written before the snapshot below, so the
    // comparison at the end also proves that the profile itself was left alone.
    WriteFile(card_ / "Data" / "NEF" / "NEFConfig.xml", ReadFile(N8() / "C" / "Data" / "NEF" / "NEFConfig.xml"));
    const auto before = Tree(card_);
    const Result r = Gp({"import", dest_.string(), "--delete-after", "--no-report"});
    EXPECT_NE(r.exit, 0);
    EXPECT_THAT(r.err, HasSubstr("device profile"));
    EXPECT_EQ(Tree(card_), before);
}

TEST_F(Gphoto, SendAndDeleteChangeTheCard) {
    WriteFile(root_ / "out-files" / "new.jpg", "sent bytes");
    Result r = Gp({"send", (root_ / "out-files" / "new.jpg").string(), "--to", "C:\\Data\\Images"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(card_ / "Data" / "Images" / "new.jpg"), "sent bytes");
    // The same file goes to the same folder again. With new.jpg taken, the second copy must be
    // numbered "new (1).jpg".
    r = Gp({"send", (root_ / "out-files" / "new.jpg").string(), "--to", "C:\\Data\\Images", "--keep-both"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(card_ / "Data" / "Images" / "new (1).jpg"), "sent bytes");
    r = Gp({"delete", "--yes", "C:\\Data\\Images\\IMG_0001.jpg"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(fs::exists(card_ / "Data" / "Images" / "IMG_0001.jpg"));
    // The neighbour is checked too, so a delete that took more than the named file would fail.
    EXPECT_TRUE(fs::exists(card_ / "Data" / "Images" / "IMG_0002.jpg"));
}

TEST_F(Gphoto, ManySendsInOneRunAllArrive) {
    // More files than the library writes in one camera session.
    std::vector<std::string> args = {"send", "--to", "C:\\Data\\Images"};
    for (int i = 0; i < 300; ++i) {
        const fs::path f = root_ / "many" / ("m" + std::to_string(i) + ".jpg");
        // Each file holds its own number, m7.jpg the text "7", so a file that arrived with
        // another's content is caught as well as a missing one.
        WriteFile(f, std::to_string(i));
        args.push_back(f.string());
    }
    const Result r = Gp(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(ReadFile(card_ / "Data" / "Images" / ("m" + std::to_string(i) + ".jpg")), std::to_string(i));
}

TEST_F(Gphoto, WatchImportsAFolderThatArrivesAndTellsWhenItLeaves) {
    const fs::path later = root_ / "cards" / "later";
    const pid_t pid = Start({"watch", "--new-only", dest_.string()}, Env(later.string()));
    // The folder may appear only after the watch has begun; otherwise this would not test an
    // arrival.
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "out").find("Watching") != std::string::npos; }));
    const fs::path staged = root_ / "staged";
    WriteFile(staged / "Images" / "a.jpg", "arrived");
    // The folder is filled elsewhere under root_ and renamed into place, so it appears complete in
    // one step. Written in place, it could be seen before a.jpg was in it.
    fs::rename(staged, later);
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "out").find("Imported ") != std::string::npos; }));
    bool found = false;
    // Only the end of the path is compared, which leaves open what folder, if any, the watch puts
    // above C.
    for (const auto& [rel, data] : Tree(dest_)) found = found || (data == "arrived" && rel.ends_with("C/Images/a.jpg"));
    EXPECT_TRUE(found);
    fs::remove_all(later);
    EXPECT_TRUE(Eventually([&] { return ReadFile(root_ / "out").find("Phone disconnected") != std::string::npos; }));
    ::kill(pid, SIGINT);
    const Result r = Wait(pid);
    // An interrupt is the normal way to end a watch, hence 0.
    EXPECT_EQ(r.exit, 0) << r.err;
}

// --- faults that are real through the driver ---------------------------------

TEST_F(Gphoto, AFileTheDeviceCannotReadFailsAloneAndStaysOnTheCard) {
    const fs::path bad = card_ / "Data" / "Images" / "IMG_0002.jpg";
    // This stops reads only for an ordinary user. Run as root, the file would still be readable
    // and the expected failure would not come.
    fs::permissions(bad, fs::perms::none);
    const auto before = Tree(card_);
    const Result r = Gp({"import", dest_.string(), "--delete-after", "--no-report"});
    fs::permissions(bad, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("IMG_0002.jpg"));
    EXPECT_TRUE(fs::exists(bad));
    EXPECT_FALSE(fs::exists(dest_ / "C" / "Data" / "Images" / "IMG_0002.jpg"));
    // A later file that arrived shows that the import went on past the unreadable one.
    EXPECT_TRUE(fs::exists(dest_ / "C" / "Data" / "Images" / "IMG_0003.jpg"));
    ExpectNothingLost(before, card_, dest_ / "C");
}

TEST_F(Gphoto, AFolderRemovedMidImportFailsItsFilesAndLosesNothing) {
    const auto before = Tree(card_);
    const fs::path hold = root_ / "hold";
    // The hold file must exist before the process starts, or the import could run through before
    // the folder is removed.
    WriteFile(hold, "");
    auto env = Env();
    env["FXHOST_TEST_HOLD"] = hold.string();
    const pid_t pid = Start({"import", dest_.string(), "--delete-after", "--no-report"}, env);
    // The first copy is made and the import waits on the hold; the folder
    // goes before the walk or the copies reach it.
    ASSERT_TRUE(Eventually([&] { return Tree(dest_).size() >= 1; }));
    fs::remove_all(card_ / "Data" / "Videos");
    // Releases the import, and only after the folder is gone.
    fs::remove(hold);
    const Result r = Wait(pid);
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("C:\\Data\\Videos"));
    for (const auto& [rel, data] : Tree(dest_)) EXPECT_FALSE(IsPartial(rel)) << rel;
    auto gone = before;
    // The test itself destroyed these files, so they cannot count as lost by the import. The rest
    // of the card still must be accounted for.
    std::erase_if(gone, [](const auto& e) { return e.first.starts_with("Data/Videos/"); });
    ExpectNothingLost(gone, card_, dest_ / "C");
}

TEST_F(Gphoto, TheCardPulledOutMidImportEndsItAsDisconnectedAndLosesNothing) {
    const auto before = Tree(card_);
    const fs::path hold = root_ / "hold";
    WriteFile(hold, "");
    auto env = Env();
    env["FXHOST_TEST_HOLD"] = hold.string();
    const pid_t pid = Start({"import", dest_.string(), "--delete-after", "--no-report"}, env);
    ASSERT_TRUE(Eventually([&] { return Tree(dest_).size() >= 1; }));
    const fs::path pocket = root_ / "pocket";
    // Renaming makes the card vanish from the device's path but keeps its files, so they can be
    // checked in pocket afterwards.
    fs::rename(card_, pocket);
    fs::remove(hold);
    const Result r = Wait(pid);
    // Losing the whole card gives 6, whereas one lost folder in the case above gives 3.
    EXPECT_EQ(r.exit, 6) << r.out << r.err;
    for (const auto& [rel, data] : Tree(dest_)) EXPECT_FALSE(IsPartial(rel)) << rel;
    ExpectNothingLost(before, pocket, dest_ / "C");
}

TEST_F(Gphoto, AnImportKilledMidCopyLeavesNoFileThatLooksComplete) {
    // A large file, so that the kill lands while data flows.
    std::string big(48 << 20, '\0');
    // Marks the start of each 4096-byte block with the low byte of its number: offset 4096 gets 1,
    // offset 8192 gets 2, and after 256 blocks (1 MiB) the values repeat.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
    WriteFile(card_ / "Data" / "Videos" / "BIG.mp4", big);
    const auto before = Tree(card_);
    const pid_t pid = Start({"import", dest_.string(), "--delete-after", "--no-report"}, Env());
    ASSERT_TRUE(Eventually([&] { return !Tree(dest_).empty(); }));
    ::kill(pid, SIGKILL);
    // Waiting ensures the process is gone before the trees are read. Its exit code is not checked,
    // so the case also holds if the import finished before the signal.
    Wait(pid);
    ExpectNothingLost(before, card_, dest_ / "C");
    // What an import leaves under a final name is whole; an import again finishes the job.
    const Result again = Gp({"import", dest_.string(), "--delete-after", "--no-report"});
    EXPECT_EQ(again.exit, 0) << again.err;
    // Still compared with the card as it was before the first run, since files that run already
    // moved must be in DEST too.
    ExpectNothingLost(before, card_, dest_ / "C");
}

}  // namespace
