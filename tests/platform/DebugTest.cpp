// Debugger output: every line reaches the observer as it was written, and the
// FX_DEBUG_OUTPUT copy is UTF-8, one line per call, with a line feed added
// only when missing; "-" sends the copy to standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "platform/Debug.h"

namespace {

namespace fs = std::filesystem;

// Checks where a debug line goes: to an observer callback, to the file named by FX_DEBUG_OUTPUT,
// or to standard error. ScopedDebugOutput points the variable somewhere for one scope and puts the
// old value back; the DebugFile fixture supplies a fresh file name and reads the bytes back. The
// variable and the observer belong to the whole process, so each test undoes what it sets before
// it ends.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
    // An empty assignment removes the variable from the C runtime's copy.
    _putenv((std::string(name) + "=" + (value ? value : "")).c_str());
#else
    // Null means unset, which is kept apart from an empty value; the 1 lets setenv replace a value
    // already there.
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

class ScopedDebugOutput {
public:
    explicit ScopedDebugOutput(const char* value) {
        // Copied into a string at once, because the pointer from getenv may not survive the next
        // change to the environment.
        if (const char* old = std::getenv("FX_DEBUG_OUTPUT")) old_ = old;
        SetVariable("FX_DEBUG_OUTPUT", value);
    }
    ~ScopedDebugOutput() { SetVariable("FX_DEBUG_OUTPUT", old_ ? old_->c_str() : nullptr); }

private:
    // Empty when the variable was unset, so the destructor can tell that from a variable set to an
    // empty string.
    std::optional<std::string> old_;
};

// SetUp picks a name but creates nothing, which lets a test prove that no file was written.
class DebugFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() /
                ("fx-debug-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".txt");
    }
    void TearDown() override {
        // The error_code form does not throw, and a test that wrote no file is no error here.
        std::error_code ec;
        fs::remove(path_, ec);
    }
    std::string Contents() const {
        // Binary mode keeps carriage returns and line feeds as stored. A missing file reads as an
        // empty string.
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path path_;
};

TEST_F(DebugFile, LinesAreAppendedAsUtf8WithOneLineFeed) {
    struct Case {
        const char* what;
        std::u16string line;
        std::string bytes;
    };
    // The euro sign U+20AC becomes E2 82 AC. U+1F600 is two UTF-16 units but one character, so
    // four bytes come out, not two groups of three. Half a pair has no UTF-8 form and becomes
    // U+FFFD, written EF BF BD; it is built from a number because a literal may not name a
    // surrogate.
    const Case cases[] = {
        {"line feed added", u"DuzazIduduzi:Error in GetMessage()", "DuzazIduduzi:Error in GetMessage()\n"},
        {"line feed kept, not doubled", u"Deleteing the SDK Wrapper object.\n", "Deleteing the SDK Wrapper object.\n"},
        {"empty line", u"", "\n"},
        {"only a line feed", u"\n", "\n"},
        {"inner line feed kept", u"a\nb", "a\nb\n"},
        {"carriage return is text", u"x\r", "x\r\n"},
        {"two and three byte forms", u"caf\u00E9 \u20AC", "caf\xC3\xA9 \xE2\x82\xAC\n"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80\n"},
        {"lone surrogate", std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD\n"},
    };
    ScopedDebugOutput env(path_.string().c_str());
    // Grows with each case, so every comparison covers the whole file so far and would catch a
    // call that truncated it.
    std::string expected;
    for (const auto& c : cases) {
        plat::DebugOutput(c.line);
        expected += c.bytes;
        EXPECT_EQ(Contents(), expected) << c.what;  // appended, nothing lost before
    }
}

TEST_F(DebugFile, ObserverSeesTheLineAsWritten) {
    std::vector<std::u16string> seen;
    // The view is copied into a string since it need not outlive the call. The lambda refers to a
    // local, so the observer must be removed before the test returns.
    plat::SetDebugObserverForTesting([&](std::u16string_view line) { seen.emplace_back(line); });
    {
        ScopedDebugOutput env(path_.string().c_str());
        plat::DebugOutput(u"one");
        plat::DebugOutput(u"two\n");
    }
    plat::SetDebugObserverForTesting(nullptr);
    // Both the observer and the file setting are gone by now, so this line must show up in neither
    // check below.
    plat::DebugOutput(u"unobserved");
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"one", u"two\n"}));
    EXPECT_EQ(Contents(), "one\ntwo\n");
}

TEST(DebugWanted, AnObserverIsAListener) {
    plat::SetDebugObserverForTesting([](std::u16string_view) {});
    EXPECT_TRUE(plat::DebugOutputWanted());
    plat::SetDebugObserverForTesting(nullptr);
#if defined(_WIN32)
    EXPECT_TRUE(plat::DebugOutputWanted());  // a debugger may listen
#else
    // The variable as the process started with it decides the rest.
    const char* target = std::getenv("FX_DEBUG_OUTPUT");
    EXPECT_EQ(plat::DebugOutputWanted(), target && *target);
#endif
}

TEST_F(DebugFile, UnsetOrEmptyWritesNoFile) {
    // The cast gives both list elements the type const char*; a bare nullptr would leave the list
    // without a common type.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedDebugOutput env(value);
        plat::DebugOutput(u"nowhere");
        EXPECT_FALSE(fs::exists(path_));
    }
}

// Names the file through the environment in the platform's own text.
void SetDebugFileVariable(const fs::path& path) {
#if defined(_WIN32)
    // The wide call keeps characters that the narrow code page cannot hold.
    _wputenv((L"FX_DEBUG_OUTPUT=" + path.wstring()).c_str());
#else
    setenv("FX_DEBUG_OUTPUT", path.c_str(), 1);
#endif
}

TEST_F(DebugFile, ANameOutsideTheAnsiCodePage) {
    // Changes the fixture's own path, so TearDown removes the file under its new name.
    path_.replace_filename(path_.stem().u8string() + u8"-\u0436\u4e2d.txt");
    // Used here for its destructor: it saves the old value before the next line sets the variable
    // by another route.
    ScopedDebugOutput restore(nullptr);
    SetDebugFileVariable(path_);
    plat::DebugOutput(u"named");
    EXPECT_EQ(Contents(), "named\n");
}

TEST(DebugStderr, DashMeansStandardError) {
    ScopedDebugOutput env("-");
    ::testing::internal::CaptureStderr();
    plat::DebugOutput(u"to stderr \u00E9");
    plat::DebugOutput(u"second\n");
    const std::string captured = ::testing::internal::GetCapturedStderr();
    // Full equality also rules out a doubled line feed after the second line and any stray text.
    EXPECT_EQ(captured, "to stderr \xC3\xA9\nsecond\n");
}

TEST(DebugConcurrency, LinesFromManyThreadsStayWhole) {
    const fs::path path =
        fs::temp_directory_path() /
        ("fx-debug-mt-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".txt");
    {
        ScopedDebugOutput env(path.string().c_str());
        std::vector<std::thread> threads;
        // Four threads write 50 lines each, which gives the 200 counted below.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                const std::u16string line = u"thread " + std::u16string(1, char16_t(u'0' + t)) + u" line";
                for (int i = 0; i < 50; ++i) plat::DebugOutput(line);
            });
        // Joined inside the scope, so the variable is not changed back while a thread may still be
        // reading it.
        for (auto& t : threads) t.join();
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // "thread " is 7 bytes, the digit 1 and " line" 5, so 13 in all. The size is tested first
        // because substr(8) throws on a string shorter than 8. Two lines run together would fail
        // on length.
        EXPECT_TRUE(line.size() == 13 && line.rfind("thread ", 0) == 0 && line.substr(8) == " line") << line;
        ++count;
    }
    EXPECT_EQ(count, 200);
    // Windows does not normally let a file be removed while a stream holds it open.
    in.close();
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace
