// Reading NEFConfig.xml: the profile rules, the fetch into a temporary file and
// documents shaped like those phones carry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "platform/Text.h"
#include "platform/Xml.h"
#include "source/DeviceProfile.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Memories = std::vector<MemoryInfo>;

// The first memory is where the profile file is fetched from and where entries without a memory
// type are placed. With this list alone, card entries have no location to go to.
const Memories kOne = {{u"DEV", u"C:"}};
// Adds the memory that card entries resolve to, so \Video on the card becomes E:\video.
const Memories kTwo = {{u"DEV", u"C:"}, {u"MMC", u"E:"}};

std::string U8(std::u16string_view s) { return plat::ToUtf8(s); }

// Puts the whole profile into one text, so a single comparison covers its lists and sinks and a
// mismatch shows them together. A field added to DeviceProfile has to be added here too, or the
// tests that compare this way will not notice it.
std::string Describe(const DeviceProfile& p) {
    auto list = [](const FolderList& l) {
        std::string out = "[";
        for (size_t i = 0; i < l.size(); ++i) out += (i ? ", " : "") + U8(l[i]);
        return out + "]";
    };
    return "media " + list(p.mediaFolders) + "\nexcluded " + list(p.excludedFolders) + "\nextStore " +
           list(p.extStoreFolders) + "\nimageSink '" + U8(p.imageSinkFolder) + "'\naudioSink '" +
           U8(p.audioSinkFolder) + "'\nvideoSink '" + U8(p.videoSinkFolder) + "'\nlog '" + U8(p.logFolder) + "'";
}

// Sets an environment variable for as long as the object lives. Objects may be nested, as the
// innermost is destroyed first and puts back the value the outer one had set.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before Set runs, because the text getenv points to may change
        // with the environment.
        if (const char* old = std::getenv(name)) old_ = old;
        Set(name, value.c_str());
    }
    // A variable that was not set before is removed again, not left behind as an empty one; the
    // optional keeps the two cases apart.
    ~ScopedEnv() { Set(name_, old_ ? old_->c_str() : nullptr); }

private:
    static void Set(const char* name, const char* value) {
#if defined(_WIN32)
        // On Windows an empty value removes the variable, so null is passed on as an empty string.
        _putenv_s(name, value ? value : "");
#else
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
#endif
    }
    // Only the pointer is kept and the destructor uses it, so the name must outlive the object;
    // the callers pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// The variable that names the temporary folder.
#if defined(_WIN32)
constexpr const char* kTempVariable = "TMP";
#else
constexpr const char* kTempVariable = "TMPDIR";
#endif

// The expected profile is compared for refused documents as well, since a refusal can still leave
// some fields filled.
struct ProfileCase {
    const char* what;
    std::string xml;
    Memories memories;
    bool accepted;
    DeviceProfile expected;
};

// Each test gets a temporary folder of its own, so that whatever the read
// leaves behind is seen.
class DeviceProfileRead : public ::testing::Test {
protected:
    // The order matters here. The folder's path is taken from the system's temporary folder before
    // the variable is changed, and the comma expression creates the folder before the variable
    // points to it. The time in the name keeps the folders of different tests apart.
    DeviceProfileRead()
        : dir_(fs::temp_directory_path() /
               ("fx-profile-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))),
          tmpdir_((fs::create_directories(dir_), kTempVariable), dir_.string()) {}
    ~DeviceProfileRead() override {
        // The failure setting is global and would otherwise reach the tests that run later.
        plat::SetXmlWalkFailureForTesting(SIZE_MAX);
        // The overload with an error code does not throw, which matters inside a destructor. The
        // variable itself is restored afterwards, when tmpdir_ is destroyed.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    struct Outcome {
        bool accepted;
        DeviceProfile profile;
    };

    // Reads a profile whose file on the phone holds `content`.
    Outcome Read(std::string_view content, const Memories& memories) {
        // Starts from an empty profile, so whatever a test finds in it was put there by the read.
        Outcome o{};
        o.accepted = ReadDeviceProfile(
            ListingOf(static_cast<uint32_t>(content.size())),
            [&](const std::u16string& phonePath, const std::u16string& pcPath) {
                // Stands in for the copy from the phone: it notes both paths, then writes the
                // content to the file the reader has named.
                phonePaths_.push_back(phonePath);
                pcPath_ = pcPath;
                // Has to be asked before the stream is opened, because opening it would create the
                // file and hide a missing reservation.
                reservedBeforeCopy_ = fs::is_regular_file(fs::path(pcPath));
                // Binary mode keeps the bytes as given; newline translation on Windows would
                // damage the UTF-16 document.
                std::ofstream(fs::path(pcPath), std::ios::binary | std::ios::trunc)
                    .write(content.data(), static_cast<std::streamsize>(content.size()));
                return true;
            },
            memories, o.profile);
        return o;
    }

    // A folder that lists the profile file with `size` bytes, beside others.
    ListPhoneFolderFn ListingOf(uint32_t size, std::u16string name = u"NEFConfig.xml", int32_t kind = ENTRY_KIND_FILE) {
        // Size, name and kind are captured by value because the function returned here is called
        // after ListingOf has ended. It also holds the fixture, so it must not outlive the test.
        return [this, size, name, kind](const std::u16string& folder, std::vector<FileSystemEntry>& entries) {
            listedFolders_.push_back(folder);
            // The wanted entry comes last, after a folder and a file with a similar name, so it
            // has to be found by its name and kind and not by its position.
            entries = {{ENTRY_KIND_FOLDER, u"old", 0, {}},
                       {ENTRY_KIND_FILE, u"NEFConfig.bak", 99, {}},
                       {kind, name, size, {}}};
            return true;
        };
    }

    // Compares the profile even when the document is refused, which pins down what a refused read
    // leaves behind.
    void RunCases(const std::vector<ProfileCase>& cases) {
        for (const auto& c : cases) {
            const auto o = Read(c.xml, c.memories);
            EXPECT_EQ(o.accepted, c.accepted) << c.what;
            EXPECT_EQ(Describe(o.profile), Describe(c.expected)) << c.what;
        }
    }

    // Looks at the whole folder, so a test that puts files of its own there has to remove them
    // before it asks.
    bool TempFolderEmpty() const { return fs::is_empty(dir_); }

    // Must stay declared before tmpdir_: members are initialised in this order, and tmpdir_ uses
    // the path.
    fs::path dir_;
    ScopedEnv tmpdir_;
    std::vector<std::u16string> listedFolders_;
    std::vector<std::u16string> phonePaths_;
    std::u16string pcPath_;
    bool reservedBeforeCopy_ = false;
};

// A profile is refused without a log folder, so the cases that are meant to be accepted add this
// element or carry the attribute elsewhere.
const std::string kLog = R"(<Log dev-log-folder="\Data\Logs"/>)";

// The order of elements decides the sinks. A phone entry sets the sink of its media type only if
// none is set yet, while a card entry replaces what is there, whether it came from the phone or
// from an earlier card entry. So \A followed by \B ends in \B on the card and in \A on the phone.
TEST_F(DeviceProfileRead, TheRulesOfEntries) {
    // The four attributes sit on one element so that a single entry feeds the media, excluded and
    // extStore lists and a sink at once.
    const std::string every =
        R"(<Folder media-type="Images" dev-originated-foldername="\Images\" )"
        R"(ext-store-originated-folder-name="\Images\Received\" excluded-folder-name="\Images\Temp\"/>)";
    // Acceptance needs a log folder and at least one counted entry, that is, an element with a
    // device folder that is not empty. A card entry counts even where there is no card to place it
    // on. When the document is refused, the media and excluded lists stay empty, but extStore
    // folders, sinks and the log folder keep what was read.
    const std::vector<ProfileCase> cases = {
        {"one element with every folder attribute, a log folder on another",
         "<NEFConfig>" + every + kLog + "</NEFConfig>",
         kTwo,
         true,
         {{u"C:\\images"},
          {u"C:\\images\\temp"},
          {u"C:\\images\\received"},
          u"Phone Memory (C)\\images\\received",
          u"",
          u"",
          u"C:\\Data\\Logs"}},
        {"the same without a log folder",
         "<NEFConfig>" + every + "</NEFConfig>",
         kTwo,
         false,
         {{}, {}, {u"C:\\images\\received"}, u"Phone Memory (C)\\images\\received", u"", u"", u""}},
        {"a log folder alone",
         "<NEFConfig>" + kLog + "</NEFConfig>",
         kTwo,
         false,
         {{}, {}, {}, u"", u"", u"", u"C:\\Data\\Logs"}},
        {"CARD on a phone with one memory counts but adds nothing",
         R"(<N><F memory-type="CARD" media-type="Videos" dev-originated-foldername="\Video\" )"
         R"(excluded-folder-name="\Video\Tmp" ext-store-originated-folder-name="\Video\"/>)" +
             kLog + "</N>",
         kOne,
         true,
         {{}, {}, {}, u"", u"", u"", u"C:\\Data\\Logs"}},
        {"CARD on a phone whose card is E: replaces a phone entry's sink",
         R"(<N><F media-type="Videos" dev-originated-foldername="\Phone\Video" ext-store-originated-folder-name="\Phone\In"/>)"
         R"(<F memory-type="CARD" media-type="videos" dev-originated-foldername="\Video\" ext-store-originated-folder-name="\Video\"/>)" +
             kLog + "</N>",
         kTwo,
         true,
         {{u"C:\\phone\\video", u"E:\\video"},
          {},
          {u"C:\\phone\\in", u"E:\\video"},
          u"",
          u"",
          u"Memory Card (E)\\video",
          u"C:\\Data\\Logs"}},
        {"a phone entry after a card entry leaves the card's sink",
         R"(<N><F memory-type="Card" media-type="Audio" dev-originated-foldername="\Sounds" ext-store-originated-folder-name="\Sounds\In"/>)"
         R"(<F media-type="Audio" dev-originated-foldername="\Music" ext-store-originated-folder-name="\Music\In"/></N>)",
         kTwo,
         false,
         {{}, {}, {u"E:\\sounds\\in", u"C:\\music\\in"}, u"", u"Memory Card (E)\\sounds\\in", u"", u""}},
        {"a later card entry replaces an earlier one",
         R"(<N><F memory-type="card" media-type="Images" dev-originated-foldername="\A" ext-store-originated-folder-name="\A"/>)"
         R"(<F memory-type="card" media-type="Images" dev-originated-foldername="\B" ext-store-originated-folder-name="\B"/></N>)",
         kTwo,
         false,
         {{}, {}, {u"E:\\a", u"E:\\b"}, u"Memory Card (E)\\b", u"", u"", u""}},
        {"two phone entries for one media type: the first stays",
         R"(<N><F media-type="Images" dev-originated-foldername="\First" ext-store-originated-folder-name="\First\In"/>)"
         R"(<F media-type="IMAGES" dev-originated-foldername="\Second" ext-store-originated-folder-name="\Second\In"/>)" +
             kLog + "</N>",
         kTwo,
         true,
         {{u"C:\\first", u"C:\\second"},
          {},
          {u"C:\\first\\in", u"C:\\second\\in"},
          u"Phone Memory (C)\\first\\in",
          u"",
          u"",
          u"C:\\Data\\Logs"}},
        {"attribute names in another case are ignored",
         R"(<N><F Media-Type="Images" dev-originated-foldername="\A" ext-store-originated-folder-name="\R"/>)"
         R"(<F Dev-Originated-Foldername="\B"/><F dev-log-Folder="\Logs"/></N>)",
         kTwo,
         false,
         {{}, {}, {u"C:\\r"}, u"", u"", u"", u""}},
        {"a single backslash stands for the memory itself",
         R"(<N><F dev-originated-foldername="\" excluded-folder-name="\" ext-store-originated-folder-name="\"/>)" +
             kLog + "</N>",
         kTwo,
         true,
         {{u"C:"}, {u"C:\\"}, {u"C:\\"}, u"", u"", u"", u"C:\\Data\\Logs"}},
        {"nested device folders are normalised by whole folder names",
         R"(<N><F dev-originated-foldername="\images\old"/><F dev-originated-foldername="\Images"/>)"
         R"(<F dev-originated-foldername="\images2"/><F dev-originated-foldername="\Music"/>)"
         R"(<F dev-originated-foldername="\music" excluded-folder-name="\x\y"/><F dev-originated-foldername="\m" excluded-folder-name="\X"/>)" +
             kLog + "</N>",
         kTwo,
         true,
         {{u"C:\\images", u"C:\\images2", u"C:\\m", u"C:\\music"}, {u"C:\\x"}, {}, u"", u"", u"", u"C:\\Data\\Logs"}},
        {"the second attribute name of the device folder, a later one replacing",
         R"(<N><F dev-originated-folder-name="\A" dev-originated-foldername="\B"/>)"
         R"(<F dev-originated-foldername="\C" dev-originated-folder-name="\D\"/>)" +
             kLog + "</N>",
         kTwo,
         true,
         {{u"C:\\b", u"C:\\d"}, {}, {}, u"", u"", u"", u"C:\\Data\\Logs"}},
        {"the last log folder wins, as written, on any element",
         R"(<N dev-log-folder="\First"><F dev-originated-foldername="\A" dev-log-folder="\Data\LOGS\"/></N>)",
         kTwo,
         true,
         {{u"C:\\a"}, {}, {}, u"", u"", u"", u"C:\\Data\\LOGS\\"}},
        {"each element stands by itself",
         R"(<N><F media-type="Images" memory-type="Card"/><F dev-originated-foldername="\X" ext-store-originated-folder-name="\Y"/>)"
         R"(<F excluded-folder-name="\Z" ext-store-originated-folder-name="\W" media-type="Images"/></N>)",
         kTwo,
         false,
         {{}, {}, {u"C:\\y"}, u"", u"", u"", u""}},
        {"media types: audio, unknown; device-id ignored; an empty folder is no entry",
         R"(<N><F media-type="audio" device-id="x" dev-originated-foldername="\S" ext-store-originated-folder-name="\S\In"/>)"
         R"(<F media-type="Pictures" dev-originated-foldername="\P" ext-store-originated-folder-name="\P\In"/>)"
         R"(<F media-type="Images" dev-originated-foldername="" ext-store-originated-folder-name="\Q"/></N>)",
         kTwo,
         false,
         {{}, {}, {u"C:\\s\\in", u"C:\\p\\in"}, u"", u"Phone Memory (C)\\s\\in", u"", u""}},
        {"a card that is not E: gets its location, a first memory that is not C: no label",
         R"(<N><F memory-type="Card" media-type="Images" dev-originated-foldername="\A" ext-store-originated-folder-name="\A\In"/>)"
         R"(<F media-type="Videos" dev-originated-foldername="\B" ext-store-originated-folder-name="\B\In"/>)"
         R"(<L dev-log-folder="\Logs"/></N>)",
         Memories{{u"DEV", u"D:"}, {u"MMC", u"F:"}},
         true,
         {{u"D:\\b", u"F:\\a"}, {}, {u"F:\\a\\in", u"D:\\b\\in"}, u"F:\\a\\in", u"", u"", u"D:\\Logs"}},
    };
    // The media folders come out sorted, without duplicates and without folders inside another:
    // \images\old disappears under \images, while \images2 stays because whole names are compared.
    // The extStore folders keep the order of the document, and the log folder keeps its letter
    // case.
    RunCases(cases);
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(DeviceProfileRead, FetchesTheFileIntoAnExclusiveTemporaryFileAndRemovesIt) {
    const auto o = Read("<N>" + kLog + R"(<F dev-originated-foldername="\a"/></N>)", kTwo);
    EXPECT_TRUE(o.accepted);
    ASSERT_EQ(phonePaths_.size(), 1u);
    EXPECT_EQ(phonePaths_[0], u"C:\\Data\\NEF\\NEFConfig.xml");
    const fs::path pc(pcPath_);
    // The reader takes its folder from the environment variable the fixture has set, which is what
    // lets the tests see leftovers.
    EXPECT_EQ(pc.parent_path(), dir_);
#if defined(_WIN32)
    // GetTempFileNameW keeps three characters of the prefix.
    EXPECT_TRUE(std::regex_match(pc.filename().string(), std::regex("obe[0-9A-Fa-f]{1,4}\\.(tmp|TMP)"))) << pc;
#else
    EXPECT_TRUE(std::regex_match(pc.filename().string(), std::regex("obex[0-9A-F]{4}\\.tmp"))) << pc;
#endif
    EXPECT_TRUE(reservedBeforeCopy_) << "the name is held from its creation until the copy";
    EXPECT_TRUE(TempFolderEmpty());

    // The first memory's location, whatever it is.
    phonePaths_.clear();
    // An empty document is enough, since only the path asked for matters here. The earlier path
    // was cleared because the fixture collects them over several reads.
    Read("<N/>", Memories{{u"DEV", u"D:"}});
    ASSERT_EQ(phonePaths_.size(), 1u);
    EXPECT_EQ(phonePaths_[0], u"D:\\Data\\NEF\\NEFConfig.xml");
}

TEST_F(DeviceProfileRead, OnlyAListedFileTheReaderTakesIsCopied) {
    const std::string content = "<N>" + kLog + R"(<F dev-originated-foldername="\a"/></N>)";
    // Taken from the XML reader itself, so the limit on the listed size and the limit on parsing
    // cannot drift apart in this test.
    const uint32_t limit = static_cast<uint32_t>(plat::kXmlMaxDocumentBytes);
    const std::u16string refusedLine = u"DuzazIduduzi:NEFConfig.xml of " + plat::Decimal(limit + 1u) +
                                       u" bytes is larger than " + plat::Decimal(limit) + u"; not read.\n";
    const std::u16string path = u"C:\\Data\\NEF\\NEFConfig.xml";
    struct Case {
        const char* what;
        ListPhoneFolderFn listing;
        std::u16string fetched;  // empty: nothing copied
        bool refusedBySize;
    };
    // Only the size in the listing changes; the content copied is the same short document. The
    // decision is therefore shown to rest on what the phone lists, before anything is fetched.
    const Case cases[] = {
        {"listed at the reader's limit", ListingOf(limit), path, false},
        {"listed one byte over it", ListingOf(limit + 1), u"", true},
        {"listed in another case: fetched as listed", ListingOf(100, u"nefconfig.XML"), u"C:\\Data\\NEF\\nefconfig.XML",
         false},
        {"a folder of that name", ListingOf(100, u"NEFConfig.xml", ENTRY_KIND_FOLDER), u"", false},
        {"not listed", ListingOf(100, u"NEFConfig.xml.old"), u"", false},
        {"the folder cannot be listed",
         [this](const std::u16string& folder, std::vector<FileSystemEntry>&) {
             listedFolders_.push_back(folder);
             return false;
         },
         u"", false},
    };
    for (const Case& c : cases) {
        fxtest::DebugCapture debug;
        // The cases share one fixture, so folders noted by the case before have to go.
        listedFolders_.clear();
        std::vector<std::u16string> fetched;
        DeviceProfile profile;
        const bool accepted = ReadDeviceProfile(
            c.listing,
            [&](const std::u16string& phonePath, const std::u16string& pcPath) {
                fetched.push_back(phonePath);
                // The content is a valid profile, so a case is accepted exactly when the file was
                // copied.
                std::ofstream(fs::path(pcPath), std::ios::binary | std::ios::trunc) << content;
                return true;
            },
            kTwo, profile);
        // The folder is listed once in each case, also when the listing fails; there is no second
        // attempt.
        EXPECT_EQ(listedFolders_, std::vector<std::u16string>{u"C:\\Data\\NEF"}) << c.what;
        EXPECT_EQ(fetched, c.fetched.empty() ? std::vector<std::u16string>{} : std::vector{c.fetched}) << c.what;
        EXPECT_EQ(accepted, !c.fetched.empty()) << c.what;
        // The message belongs to the size limit alone. A missing file, a folder of that name and a
        // failed listing are refused without it.
        EXPECT_EQ(debug.Contains(refusedLine), c.refusedBySize) << c.what;
        EXPECT_TRUE(TempFolderEmpty()) << c.what;
    }
}

// The copy from the phone collapses runs of backslashes, so the folder listed
// to find the file is the folder the copy reads from, however the first
// memory's location is written: listing another would lose the profile.
TEST_F(DeviceProfileRead, TheFolderListedIsTheOneTheCopyReads) {
    struct Case {
        const char16_t* location;
        const char16_t* listed;
        const char16_t* fetched;
    } const cases[] = {
        {u"C:", u"C:\\Data\\NEF", u"C:\\Data\\NEF\\NEFConfig.xml"},
        {u"C\\", u"C\\Data\\NEF", u"C\\Data\\NEF\\NEFConfig.xml"},
        {u"\\\\", u"\\Data\\NEF", u"\\Data\\NEF\\NEFConfig.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.location));
        // Both lists grow with each read, so they are emptied for the exact comparison below.
        listedFolders_.clear();
        phonePaths_.clear();
        const auto o =
            Read("<N>" + kLog + R"(<F dev-originated-foldername="\a"/></N>)", Memories{{u"DEV", c.location}});
        EXPECT_TRUE(o.accepted);
        EXPECT_EQ(listedFolders_, std::vector<std::u16string>{c.listed});
        EXPECT_EQ(phonePaths_, std::vector<std::u16string>{c.fetched});
        EXPECT_TRUE(TempFolderEmpty());
    }
}

TEST_F(DeviceProfileRead, FailuresLeaveNothingBehind) {
    fxtest::DebugCapture debug;
    struct Case {
        const char* what;
        std::string content;
    };
    // The truncated document holds a log folder and an entry before it breaks off, and still
    // yields an empty profile, so nothing is gathered from a text that is not well-formed. The
    // binary one needs its length given, because it begins with a NUL.
    const Case cases[] = {
        {"not XML", "this is not XML at all"},
        {"an empty file", ""},
        {"truncated", "<N>" + kLog + R"(<F dev-originated-foldername="\a"/>)"},
        {"binary", std::string("\x00\x01\x02\xFF\xFE", 5)},
    };
    for (const auto& c : cases) {
        const auto o = Read(c.content, kTwo);
        EXPECT_FALSE(o.accepted) << c.what;
        EXPECT_EQ(Describe(o.profile), Describe(DeviceProfile{})) << c.what;
        EXPECT_TRUE(TempFolderEmpty()) << c.what;
    }
    // A document that cannot be parsed is refused silently; the error message is kept for a walk
    // that breaks off later.
    EXPECT_TRUE(debug.Lines().empty());

    // A copy that fails.
    DeviceProfile profile;
    size_t calls = 0;
    EXPECT_FALSE(ReadDeviceProfile(
        ListingOf(100),
        [&](const std::u16string&, const std::u16string& pcPath) {
            ++calls;
            // Leaves a half-written file behind, so the check on the folder also covers clearing
            // up after a failed copy.
            std::ofstream(fs::path(pcPath)) << "<partial";
            return false;
        },
        kTwo, profile));
    // A failed copy is final: it is tried once, not repeated.
    EXPECT_EQ(calls, 1u);
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(DeviceProfileRead, WithoutMemoriesOrATemporaryFolderNothingIsAsked) {
    size_t calls = 0;
    const CopyFromPhoneFn copier = [&](const std::u16string&, const std::u16string&) {
        ++calls;
        return true;
    };
    DeviceProfile profile;
    // Old values show that the profile is cleared even when the call gives up for want of
    // memories; a caller does not get the previous phone's folders back.
    profile.logFolder = u"stale";
    profile.mediaFolders = {u"stale"};
    EXPECT_FALSE(ReadDeviceProfile(ListingOf(100), copier, {}, profile));
    EXPECT_EQ(Describe(profile), Describe(DeviceProfile{}));
    {
        // Overrides the fixture's folder inside this block only; leaving the block makes the
        // fixture's folder current again.
        ScopedEnv missing(kTempVariable, (dir_ / "absent").string());
        EXPECT_FALSE(ReadDeviceProfile(ListingOf(100), copier, kTwo, profile));
    }
    {
        ScopedEnv tooLong(kTempVariable, "/" + std::string(244, 't'));
        EXPECT_FALSE(ReadDeviceProfile(ListingOf(100), copier, kTwo, profile));
    }
    // An empty function object in either place is refused and not called.
    EXPECT_FALSE(ReadDeviceProfile(ListingOf(100), nullptr, kTwo, profile));
    EXPECT_FALSE(ReadDeviceProfile(nullptr, copier, kTwo, profile));
    EXPECT_EQ(calls, 0u);
    // Not even a listing was requested, so memories, both functions and the temporary file are
    // settled before the phone is asked for anything.
    EXPECT_TRUE(listedFolders_.empty());
    EXPECT_TRUE(TempFolderEmpty());
}

// Entries are recognised by their attributes, so x:Folder counts although its name has a prefix,
// whereas x:media-type does not replace media-type. Markup inside CDATA is text and adds no
// folder. The reference &#92; is a backslash and is resolved before the folder text is normalised.
TEST_F(DeviceProfileRead, ShapedLikeWhatPhonesCarry) {
    // ISO-8859-1 bytes: \xDC is U+00DC; only A-Z are lower-cased.
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<!DOCTYPE NEFConfig SYSTEM \"NEFConfig.dtd\">\n"
        "<!-- written by the phone -->\n"
        "<NEFConfig xmlns:x=\"urn:x\" version=\"2\">\n"
        "  <Device device-id=\"IMEI:0042\"><![CDATA[<Folder dev-originated-foldername=\"\\cdata\"/>]]></Device>\n"
        "  <Folder x:media-type=\"Videos\" media-type=\"Images\" dev-originated-foldername=\"\\Bilder\\\xDC"
        "ber\\\"\n"
        "          ext-store-originated-folder-name=\"&#92;Bilder&#92;Empfangen &amp; Co\\\"/>\n"
        "  <x:Folder dev-originated-foldername=\"\\Other\"/>\n"
        "  <Settings><Log dev-log-folder=\"\\Data\\Logs\"/></Settings>\n"
        "</NEFConfig>\n";
    const std::string utf16 = [] {
        const std::u16string text =
            u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><N dev-log-folder=\"\\L\">"
            u"<F dev-originated-foldername=\"\\\u00C9t\u00E9\"/></N>";
        std::string bytes;
        for (char16_t c : text) {
            // The low byte goes first, so the file is little-endian on any machine and its byte
            // order mark comes out as FF FE.
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }();
    const std::vector<ProfileCase> cases = {
        {"declaration with an encoding, missing DTD, comments, CDATA, namespaces, references",
         latin1,
         kTwo,
         true,
         {{u"C:\\bilder\\\u00DCber", u"C:\\other"},
          {},
          {u"C:\\bilder\\empfangen & co"},
          u"Phone Memory (C)\\bilder\\empfangen & co",
          u"",
          u"",
          u"C:\\Data\\Logs"}},
        {"UTF-16 with a BOM", utf16, kTwo, true, {{u"C:\\\u00C9t\u00E9"}, {}, {}, u"", u"", u"", u"C:\\L"}},
    };
    RunCases(cases);
    EXPECT_TRUE(TempFolderEmpty());
}

// A default namespace applies to elements and not to unprefixed attributes, so the attribute names
// are still found.
TEST_F(DeviceProfileRead, DefaultNamespace) {
    RunCases(
        {{"a default namespace",
          R"(<NEFConfig xmlns="urn:vevaz:nef" dev-log-folder="\L"><F dev-originated-foldername="\a"/></NEFConfig>)",
          kTwo,
          true,
          {{u"C:\\a"}, {}, {}, u"", u"", u"", u"C:\\L"}}});
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(DeviceProfileRead, HostileFilesReadNothingAndStayBounded) {
    const fs::path secret = dir_ / "secret.txt";
    // The file is real and its text would make a plausible folder, so reading it would show up in
    // the profile.
    std::ofstream(secret) << "\\SECRET";
    const std::string url = "file://" + secret.generic_string();
    // Had it been read, this DTD would add an excluded folder to every F.
    const fs::path dtd = dir_ / "evil.dtd";
    std::ofstream(dtd) << "<!ATTLIST F excluded-folder-name CDATA \"\\SECRET\">";
    const std::string dtdUrl = "file://" + dtd.generic_string();
    std::string laughs = "<!DOCTYPE N [<!ENTITY l \"\\llllllllll\">";
    std::string prev = "l";
    // Nine levels of ten references make the last entity stand for 10 to the power 9 copies of the
    // first. The document itself stays small, so the size limit is not what stops it.
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "l" + std::to_string(i);
        laughs += "<!ENTITY " + name + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&" + prev + ";";
        laughs += "\">";
        prev = name;
    }
    laughs += "]><N dev-log-folder=\"\\L\"><F dev-originated-foldername=\"&" + prev + ";\"/></N>";
    // The two external cases end differently. An external entity inside an attribute value is an
    // error in XML, so the document is refused and even its log folder is lost. An external DTD is
    // merely left unread, and the rest of the document is used.
    const std::vector<ProfileCase> cases = {
        {"an external entity in an attribute",
         "<!DOCTYPE N [<!ENTITY s SYSTEM \"" + url +
             "\">]><N dev-log-folder=\"\\L\"><F dev-originated-foldername=\"&s;\"/></N>",
         kTwo,
         false,
         {}},
        {"an external DTD that would declare a default attribute",
         "<!DOCTYPE N SYSTEM \"" + dtdUrl + "\"><N dev-log-folder=\"\\L\"><F dev-originated-foldername=\"\\a\"/></N>",
         kTwo,
         true,
         {{u"C:\\a"}, {}, {}, u"", u"", u"", u"C:\\L"}},
        {"billion laughs", laughs, kTwo, false, {}},
    };
    RunCases(cases);
    // The test's own files lie in the watched folder and must go first, or the check for leftovers
    // would find them.
    fs::remove(secret);
    fs::remove(dtd);
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(DeviceProfileRead, AWalkThatBreaksOffKeepsWhatWasGathered) {
    fxtest::DebugCapture debug;
    // Elements: 0 N (log folder), 1 A, 2 B.
    const std::string doc =
        R"(<N dev-log-folder="\L"><F dev-originated-foldername="\b"/><F dev-originated-foldername="\a"/></N>)";
    struct Step {
        size_t failAt;
        bool accepted;
        DeviceProfile expected;
    };
    // The element with the given index is no longer seen. At 0 even the log folder on N is lost;
    // at 1 the log folder remains but there is no entry, so the profile is refused; at 2 the entry
    // \b has been gathered and the profile is accepted without \a.
    const Step steps[] = {
        {0, false, {}},
        {1, false, {{}, {}, {}, u"", u"", u"", u"C:\\L"}},
        {2, true, {{u"C:\\b"}, {}, {}, u"", u"", u"", u"C:\\L"}},
    };
    for (const auto& s : steps) {
        // Messages are compared as a complete list, so those of the step before have to be
        // cleared.
        debug.Clear();
        plat::SetXmlWalkFailureForTesting(s.failAt);
        const auto o = Read(doc, kTwo);
        EXPECT_EQ(o.accepted, s.accepted) << s.failAt;
        EXPECT_EQ(Describe(o.profile), Describe(s.expected)) << s.failAt;
        EXPECT_EQ(debug.Lines(), std::vector<std::u16string>{u"Error parsing NEFConfig.xml...\n"}) << s.failAt;
        EXPECT_TRUE(TempFolderEmpty());
    }
    // The setting stays in force until it is changed; this shows that the same document is read
    // quietly once it is off.
    plat::SetXmlWalkFailureForTesting(SIZE_MAX);
    debug.Clear();
    EXPECT_TRUE(Read(doc, kTwo).accepted);
    EXPECT_TRUE(debug.Lines().empty());
}

// Parsing can be used without a phone or a temporary file, but it still needs a memory to place
// the folders on: the same document that is accepted with one memory is refused without any.
TEST(DeviceProfileParse, FromBytesAndFromAFile) {
    const std::string doc = R"(<N dev-log-folder="\L"><F dev-originated-foldername="\a"/></N>)";
    DeviceProfile fromBytes;
    EXPECT_TRUE(ParseDeviceProfileBytes(doc, kOne, fromBytes));
    EXPECT_EQ(fromBytes.mediaFolders, FolderList{u"C:\\a"});
    DeviceProfile none;
    EXPECT_FALSE(ParseDeviceProfileBytes(doc, {}, none));
    EXPECT_EQ(Describe(none), Describe(DeviceProfile{}));
    DeviceProfile missing;
    EXPECT_FALSE(ParseDeviceProfileFile(u"/nonexistent/NEFConfig.xml", kOne, missing));
}

TEST(DeviceProfileParse, FolderTextNormalisation) {
    struct Case {
        std::u16string in, out;
    };
    const Case cases[] = {
        {u"\\Images\\", u"\\images"},
        {u"\\Images", u"\\images"},
        {u"\\", u"\\"},
        {u"\\\\", u"\\"},
        {u"C:\\", u"c:\\"},
        {u"e:\\", u"e:\\"},
        {u"1:\\", u"1:"},
        {u"\\A\\\\", u"\\a\\"},
        {u"\\\u00C4RGER\\", u"\\\u00C4rger"},
        {u"", u""},
        {std::u16string(300, u'X'), std::u16string(259, u'x')},
        {u"\\" + std::u16string(258, u'a') + u"\\", u"\\" + std::u16string(258, u'a')},
        {u"\\" + std::u16string(259, u'a') + u"\\", u"\\" + std::u16string(258, u'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(NormaliseFolderText(c.in), c.out) << U8(c.in);
}

}  // namespace
