// Loading the connectivity library by its Windows file name, and how its entry
// points are found: by name ConnAPI_N on POSIX, by ordinal N only on Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/Library.h"

namespace {

constexpr uint16_t kOrdinals[] = {10,  11,  100, 200, 201, 202, 203, 205, 208, 300, 301,
                                  302, 308, 309, 310, 311, 316, 318, 320, 323, 324, 326};

// Frees the library at the end of the scope.
class Loaded {
public:
    explicit Loaded(std::u16string_view name) : library_(plat::LoadLibraryFile(name)) {}
    ~Loaded() { plat::FreeLibraryFile(library_); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    void* get() const { return library_; }

private:
    void* library_;
};

TEST(Library, TheConnectivityLibraryLoadsByItsWindowsName) {
    Loaded library(u"ConnAPI.dll");
    ASSERT_NE(library.get(), nullptr);
    // The simulator's control functions are found by name everywhere.
    EXPECT_NE(plat::FindSymbol(library.get(), "ConnSim_Reset"), nullptr);
    EXPECT_EQ(plat::FindSymbol(library.get(), "NoSuchEntryPoint"), nullptr);
}

TEST(Library, EntryPointsAreFoundTheWayThePlatformExportsThem) {
    Loaded library(u"ConnAPI.dll");
    ASSERT_NE(library.get(), nullptr);
    for (const uint16_t ordinal : kOrdinals) {
        const std::string name = "ConnAPI_" + std::to_string(ordinal);
#if defined(_WIN32)
        // Exported by ordinal only: no name, and the ordinal itself resolves.
        EXPECT_EQ(plat::FindSymbol(library.get(), name.c_str()), nullptr) << name;
        EXPECT_NE(plat::FindSymbol(library.get(), reinterpret_cast<const char*>(static_cast<uintptr_t>(ordinal))),
                  nullptr)
            << "ordinal " << ordinal;
#else
        EXPECT_NE(plat::FindSymbol(library.get(), name.c_str()), nullptr) << name;
#endif
    }
}

TEST(Library, MissingLibrariesAndNullHandlesFail) {
    Loaded missing(u"NoSuchLibraryAnywhere.dll");
    EXPECT_EQ(missing.get(), nullptr);
    EXPECT_EQ(plat::FindSymbol(nullptr, "ConnSim_Reset"), nullptr);
    plat::FreeLibraryFile(nullptr);
}

#if !defined(_WIN32)
TEST(Library, WindowsFileNamesMapToSharedObjects) {
    struct Case {
        std::u16string windows;
        std::string posix;
    };
    const Case cases[] = {
        {u"ConnAPI.dll", "libConnAPI.so"},
        {u"ConnAPI.DLL", "libConnAPI.so"},              // the extension in any case
        {u"connapi.Dll", "libconnapi.so"},              // the stem as written
        {u"/opt/x/ConnAPI.dll", "/opt/x/ConnAPI.dll"},  // a path is taken as it is
        {u"libfoo.so", "libfoo.so"},
        {u"ConnAPI", "ConnAPI"},
        {u".dll", ".dll"},
        {u"ConnAPI.dll.bak", "ConnAPI.dll.bak"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::PosixLibraryName(c.windows), c.posix) << c.posix;
}
#endif

}  // namespace
