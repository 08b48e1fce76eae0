// NEFConfig.xml bytes as copied off the phone. The first byte picks the
// phone's memories; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "source/DeviceProfile.h"

namespace {

// An ancestor folder is a prefix of its descendant and so sorts before it, which is why comparing
// with the earlier entries is enough. C:\A with C:\A\B fails; C:\A with C:\AB passes, since the
// character after the prefix is not a backslash.
bool Normalised(const FolderList& list) {
    for (size_t i = 1; i < list.size(); ++i) {
        if (!(list[i - 1] < list[i])) return false;
        for (size_t k = 0; k < i; ++k) {
            const std::u16string_view entry = list[i];
            if (entry.starts_with(list[k]) && entry.size() > list[k].size() && entry[list[k].size()] == u'\\')
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::vector<MemoryInfo> shapes[] = {
        {},
        {{u"DEV", u"C:"}},
        {{u"DEV", u"C:"}, {u"MMC", u"E:"}},
        {{u"DEV", u"D:"}, {u"MMC", u"F:"}},
    };
    const auto& memories = shapes[data[0] % 4];
    DeviceProfile profile;
    const bool accepted =
        ParseDeviceProfileBytes(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), memories, profile);
    if (accepted) {
        if (profile.logFolder.empty() || !Normalised(profile.mediaFolders) || !Normalised(profile.excludedFolders))
            std::abort();
    } else if (!profile.mediaFolders.empty() || !profile.excludedFolders.empty()) {
        std::abort();
    }
    // An accepted profile must have a log folder, as checked above, so together the two checks
    // mean that no input may be accepted when the first byte picks the empty set of memories.
    if (memories.empty() && (!profile.extStoreFolders.empty() || !profile.logFolder.empty())) std::abort();
    return 0;
}
