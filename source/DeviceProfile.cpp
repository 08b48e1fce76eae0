#include "source/DeviceProfile.h"

#include <algorithm>

#include "device/SDKWrapper.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace {

// Where the file may lie on the first memory, tried in order.
constexpr const char16_t* kCandidatePaths[] = {u"\\Data\\NEF\\NEFConfig.xml"};

// The temporary folder must leave room for the unique file name.
constexpr uint32_t kTempFolderCapacity = 245;
constexpr size_t kMaxFolderText = 259;

// Deletes the temporary copy whichever way the read ends.
class TempFileGuard {
public:
    explicit TempFileGuard(std::u16string path) : path_(std::move(path)) {}
    ~TempFileGuard() { (void)plat::DeleteFileAt(path_); }  // nothing more to do if it stays
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    const std::u16string& path() const { return path_; }

private:
    std::u16string path_;
};

bool IsRoot(std::u16string_view text) {
    if (text == u"\\") return true;
    if (text.size() != 3 || text[1] != u':' || text[2] != u'\\') return false;
    const char16_t letter = text[0];
    return (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
}

class ProfileBuilder {
public:
    ProfileBuilder(const std::vector<MemoryInfo>& memories, DeviceProfile& out) : memories_(memories), out_(out) {}

    void Element(const plat::XmlElement& element) {
        std::u16string_view mediaType;
        bool card = false;
        std::u16string deviceFolder, excludedFolder, extStoreFolder;
        for (const auto& attribute : element.attributes) {
            const std::u16string_view name = attribute.name;
            if (name == u"media-type") {
                mediaType = attribute.value;
            } else if (name == u"memory-type") {
                card = plat::AsciiEqualNoCase(attribute.value, u"Card");
            } else if (name == u"dev-originated-foldername" || name == u"dev-originated-folder-name") {
                deviceFolder = NormaliseFolderText(attribute.value);
            } else if (name == u"excluded-folder-name") {
                excludedFolder = NormaliseFolderText(attribute.value);
            } else if (name == u"ext-store-originated-folder-name") {
                extStoreFolder = NormaliseFolderText(attribute.value);
            } else if (name == u"dev-log-folder") {
                out_.logFolder = memories_.front().location + std::u16string(attribute.value);
            }
            // "device-id" and every other attribute: nothing.
        }
        if (deviceFolder.empty()) return;
        AddEntry(mediaType, card, deviceFolder, excludedFolder, extStoreFolder);
        // Counted only once it is complete: a walk that breaks off inside an
        // entry does not make it count.
        found_ = true;
    }

    bool found() const { return found_; }

private:
    void AddEntry(std::u16string_view mediaType, bool card, const std::u16string& deviceFolder,
                  const std::u16string& excludedFolder, const std::u16string& extStoreFolder) {
        if (card && memories_.size() < 2) return;
        const std::u16string& location = card ? memories_[1].location : memories_[0].location;
        out_.mediaFolders.push_back(deviceFolder == u"\\" ? location : location + deviceFolder);
        if (!excludedFolder.empty()) out_.excludedFolders.push_back(location + excludedFolder);
        if (extStoreFolder.empty()) return;

        std::u16string label;
        bool labelled = true;
        if (card) {
            label = (location == u"E:" ? std::u16string(u"Memory Card (E)") : location) + extStoreFolder;
        } else if (location == u"C:") {
            label = u"Phone Memory (C)" + extStoreFolder;
        } else {
            labelled = false;  // no label is settled for a first memory elsewhere
        }
        out_.extStoreFolders.push_back(location + extStoreFolder);

        std::u16string* sink = nullptr;
        if (plat::AsciiEqualNoCase(mediaType, u"Images"))
            sink = &out_.imageSinkFolder;
        else if (plat::AsciiEqualNoCase(mediaType, u"Videos"))
            sink = &out_.videoSinkFolder;
        else if (plat::AsciiEqualNoCase(mediaType, u"Audio"))
            sink = &out_.audioSinkFolder;
        if (!sink || !labelled) return;
        // A card entry always wins; on the phone memory the first entry does.
        if (card || sink->empty()) *sink = std::move(label);
    }

    const std::vector<MemoryInfo>& memories_;
    DeviceProfile& out_;
    bool found_ = false;
};

template <class Load>
bool ParseWith(const std::vector<MemoryInfo>& memories, DeviceProfile& out, Load load) {
    if (memories.empty()) return false;
    ProfileBuilder builder(memories, out);
    const plat::XmlStatus status = load([&](const plat::XmlElement& element) { builder.Element(element); });
    if (status == plat::XmlStatus::WalkFailed) plat::DebugOutput(u"Error parsing NEFConfig.xml...\n");
    const bool accepted = builder.found() && !out.logFolder.empty();
    if (accepted) {
        NormaliseFolderList(out.mediaFolders);
        NormaliseFolderList(out.excludedFolders);
    } else {
        out.mediaFolders.clear();
        out.excludedFolders.clear();
    }
    return accepted;
}

}  // namespace

std::u16string NormaliseFolderText(std::u16string_view value) {
    std::u16string text = plat::AsciiLower(value.substr(0, kMaxFolderText));
    if (!text.empty() && text.back() == u'\\' && !IsRoot(text)) text.pop_back();
    return text;
}

bool ParseDeviceProfileFile(const std::u16string& pcPath, const std::vector<MemoryInfo>& memories, DeviceProfile& out) {
    return ParseWith(memories, out, [&](const plat::XmlVisitor& visit) { return plat::ReadXmlFile(pcPath, visit); });
}

bool ParseDeviceProfileBytes(std::string_view bytes, const std::vector<MemoryInfo>& memories, DeviceProfile& out) {
    return ParseWith(memories, out, [&](const plat::XmlVisitor& visit) { return plat::ReadXmlBytes(bytes, visit); });
}

bool ReadDeviceProfile(const ListPhoneFolderFn& listFolder, const CopyFromPhoneFn& copyFromPhone,
                       const std::vector<MemoryInfo>& memories, DeviceProfile& out) {
    out = DeviceProfile{};
    if (memories.empty() || !listFolder || !copyFromPhone) return false;
    std::u16string folder;
    if (!plat::GetTempFolder(kTempFolderCapacity, folder)) return false;
    // The name stays reserved for the copy: it is not given up between making
    // it and copying into it, so nobody else can put a file or link there.
    std::u16string tempPath;
    if (!plat::CreateUniqueTempFile(folder, u"obex", tempPath)) return false;
    const TempFileGuard guard(std::move(tempPath));

    // The candidate that its folder lists as a file the reader would take.
    std::u16string phonePath;
    for (const char16_t* candidate : kCandidatePaths) {
        // The folder listed is the one the copy reads from: the copy collapses
        // runs of backslashes, which a location such as "C\" makes.
        std::u16string path = memories.front().location + candidate;
        CSDKWrapper::CollapseBackslashes(path);
        const size_t slash = path.rfind(u'\\');
        const std::u16string_view name = std::u16string_view(path).substr(slash + 1);
        std::vector<FileSystemEntry> entries;
        if (!listFolder(path.substr(0, slash), entries)) continue;
        // The phone's file systems ignore the case of names.
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const FileSystemEntry& e) {
            return e.kind == ENTRY_KIND_FILE && plat::AsciiEqualNoCase(e.name, name);
        });
        if (entry == entries.end()) continue;
        if (entry->size > plat::kXmlMaxDocumentBytes) {
            plat::DebugOutput(u"DuzazIduduzi:NEFConfig.xml of " + plat::Decimal(entry->size) +
                              u" bytes is larger than " +
                              plat::Decimal(static_cast<uint32_t>(plat::kXmlMaxDocumentBytes)) + u"; not read.\n");
            continue;
        }
        // Fetched under the name as listed; it equals the candidate's but for case.
        phonePath = path.substr(0, slash + 1) + entry->name;
        break;
    }
    if (phonePath.empty()) return false;
    if (!copyFromPhone(phonePath, guard.path())) return false;
    return ParseDeviceProfileFile(guard.path(), memories, out);
}
