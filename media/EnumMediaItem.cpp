#include "media/EnumMediaItem.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "device/SDKWrapper.h"
#include "media/MediaItem.h"
#include "platform/Files.h"
#include "platform/HostBoundary.h"
#include "platform/Text.h"
#include "media/FileTypeTable.h"

namespace {

const FolderList kNoFolders;
constexpr size_t kKeptListingEntries = 1024;

}  // namespace

CZUVUDEnumMediaItem* CZUVUDEnumMediaItem::Create(const Params& params) {
    return new (std::nothrow) CZUVUDEnumMediaItem(params);
}

CZUVUDEnumMediaItem::CZUVUDEnumMediaItem(const Params& p)
    : m_sdk(p.sdk),
      m_recursive(p.recursive),
      m_startFolder(p.startFolder),
      m_deviceId(p.deviceId),
      m_typeFilter(p.typeFilter),
      m_filterByMediaFolders(p.filterByMediaFolders),
      m_owner(Ref<IFxBase>::Share(p.owner)),
      m_transferLog(Ref<ITransferLog>::Share(p.transferLog)),
      m_mediaFolders(p.mediaFolders ? p.mediaFolders : &kNoFolders),
      m_excludedFolders(p.excludedFolders ? p.excludedFolders : &kNoFolders) {}

// The owner goes before the log, as the host sees it.
CZUVUDEnumMediaItem::~CZUVUDEnumMediaItem() {
    m_owner.Reset();
    m_transferLog.Reset();
}

bool FXAPI CZUVUDEnumMediaItem::QueryInterface(int32_t, void**) { return false; }

int32_t FXAPI CZUVUDEnumMediaItem::AddRef() {
    m_refCount.Add();
    return 0;
}

int32_t FXAPI CZUVUDEnumMediaItem::Release() { return m_refCount.Release(this); }

FxResult FXAPI CZUVUDEnumMediaItem::GetCount(int32_t* count) {
    if (!count) return FX_E_INVALIDARG;
    *count = -1;  // the walk is lazy: nothing is counted in advance
    return FX_OK;
}

bool CZUVUDEnumMediaItem::Fill() {
    m_pendingItems.clear();
    m_folderQueue.clear();
    return Walk(m_startFolder);
}

FxResult FXAPI CZUVUDEnumMediaItem::Reset() {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult { return Fill() ? FX_OK : FX_E_FAIL; });
}

bool CZUVUDEnumMediaItem::Walk(const std::u16string& folder) {
    std::vector<FileSystemEntry>& entries = m_listing;
    if (!m_sdk || !m_sdk->ListFolder(folder, entries)) return false;
    const auto parent = std::make_shared<const std::u16string>(folder);
    for (FileSystemEntry& entry : entries) {
        if (entry.name == u"." || entry.name == u"..") continue;
        if (entry.kind == ENTRY_KIND_FOLDER) {
            std::u16string path = folder.empty() ? entry.name : folder + u"\\" + entry.name;
            if (!FolderAllowed(path, m_recursive, m_filterByMediaFolders, *m_mediaFolders, *m_excludedFolders))
                continue;
            m_folderQueue.push_back(std::move(path));
            if (m_typeFilter & FX_TYPE_FOLDER)
                m_pendingItems.push_back(
                    PendingItem{std::move(entry.name), parent, entry.modified, 0, 0, FX_TYPE_FOLDER});
            continue;
        }
        if (m_transferLog && m_filterByMediaFolders && m_recursive) {
            // Built in a buffer kept for the walk: one a file would cost an allocation each.
            m_filePath.assign(folder).append(1, u'\\').append(entry.name);
            if (!MatchesFolderSet(m_filePath, *m_mediaFolders, true)) continue;
        }
        PendingItem item{std::move(entry.name), parent, entry.modified, entry.size, 0, FX_TYPE_NONE};
        if (ClassifyFile(item.name, item.typeBits)) m_pendingItems.push_back(std::move(item));
    }
    // The names not taken go now; the room of a usual folder stays for the
    // next listing, that of a large one goes with it.
    entries.clear();
    if (entries.capacity() > kKeptListingEntries) std::vector<FileSystemEntry>().swap(entries);
    return true;
}

bool CZUVUDEnumMediaItem::ClassifyFile(const std::u16string& name, uint32_t& typeBits) const {
    const size_t dot = name.rfind(u'.');
    const std::u16string_view extension =
        dot == std::u16string::npos ? std::u16string_view() : std::u16string_view(name).substr(dot + 1);
    // The table holds lower-case extensions; the name's is compared as if lowered.
    const auto matches = [extension](const std::u16string& wanted) {
        if (wanted.size() != extension.size()) return false;
        for (size_t i = 0; i < wanted.size(); ++i) {
            char16_t c = extension[i];
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != wanted[i]) return false;
        }
        return true;
    };
    typeBits = FX_TYPE_NONE;
    for (const FileTypeEntry& entry : FileTypeTable()) {
        if (entry.extension != u"*" && !matches(entry.extension)) continue;
        if ((m_typeFilter & (entry.typeBits | FX_TYPE_ANY_KNOWN)) == 0) continue;
        typeBits = entry.typeBits;
        return true;
    }
    return false;
}

bool CZUVUDEnumMediaItem::ToLocalTime(const FILETIME& utc, FILETIME& local) {
    // The system's conversion costs more than the rest of an item; the files
    // of a folder were often written in the same second, and within one
    // second the offset is one.
    constexpr uint64_t kTicksPerSecond = 10000000;
    const uint64_t ticks = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    const uint64_t second = ticks / kTicksPerSecond;
    if (m_localKnown && second == m_localSecond) {
        const int64_t result = static_cast<int64_t>(ticks) + m_localOffset;  // no overflow: checked when kept
        local.dwLowDateTime = static_cast<uint32_t>(static_cast<uint64_t>(result) & 0xFFFFFFFFu);
        local.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(result) >> 32);
        return true;
    }
    if (!plat::UtcToLocalFileTime(utc, local)) return false;
    const uint64_t converted = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    const int64_t offset = static_cast<int64_t>(converted) - static_cast<int64_t>(ticks);
    // Kept only where every time of that second converts the same way.
    const int64_t first = static_cast<int64_t>(second * kTicksPerSecond);
    const int64_t last = first + static_cast<int64_t>(kTicksPerSecond) - 1;
    m_localKnown = ticks <= static_cast<uint64_t>(INT64_MAX) - kTicksPerSecond && first + offset >= 0 &&
                   (offset <= 0 || last <= INT64_MAX - offset);
    m_localSecond = second;
    m_localOffset = offset;
    return true;
}

FxResult FXAPI CZUVUDEnumMediaItem::Next(void* recordPointer) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        auto* record = static_cast<MediaItemRecord*>(recordPointer);
        if (!record || record->size != FX_MEDIA_ITEM_RECORD_SIZE) return FX_E_INVALIDARG;

        while (m_pendingItems.empty()) {
            if (m_recursive && !m_folderQueue.empty()) {
                const std::u16string folder = std::move(m_folderQueue.front());
                m_folderQueue.pop_front();
                if (!Walk(folder)) return FX_E_FAIL;
                continue;
            }
            // The end: the answer tells whether the phone is still there.
            return m_sdk && m_sdk->OpenDevice(m_deviceId) ? FX_E_NO_MORE_ITEMS : FX_E_FAIL;
        }

        PendingItem& item = m_pendingItems.front();
        std::u16string_view shown = item.name;
        if (shown.substr(0, 2) == u"C:")
            shown = u"Phone Memory (C)";
        else if (shown.substr(0, 2) == u"E:")
            shown = u"Memory Card (E)";
        // Always terminated: a name of 260 units or more is shown cut; the item
        // keeps the whole name for its copy.
        FxChar displayName[260];
        plat::CopyToFixed(displayName, 260, shown);

        // The name moves into the item; it comes back if the item cannot be
        // made. The copies, which may fail, are made before it moves.
        std::u16string deviceId = m_deviceId;
        std::u16string parentFolder = *item.parentFolder;
        CZUVUDMediaItem::Params params{std::move(item.name),
                                       std::move(parentFolder),
                                       std::move(deviceId),
                                       item.modified,
                                       item.sizeLow,
                                       item.sizeHigh,
                                       item.typeBits,
                                       m_sdk,
                                       this,
                                       m_transferLog.Get(),
                                       m_mediaFolders,
                                       m_excludedFolders};
        CZUVUDMediaItem* mediaItem = CZUVUDMediaItem::Create(std::move(params));
        if (!mediaItem) {
            item.name = std::move(params.name);
            return FX_E_FAIL;  // the item stays pending
        }

        std::memcpy(record->displayName, displayName, sizeof displayName);
        if (item.modified.dwLowDateTime == 0 && item.modified.dwHighDateTime == 0) {
            record->modified = FILETIME{0, 0};
        } else if (!ToLocalTime(item.modified, record->modified)) {
            record->modified = item.modified;
        }
        record->flags = FX_MEDIA_ITEM_RECORD_FLAGS;
        record->typeBits = item.typeBits;
        record->item = mediaItem;
        m_pendingItems.pop_front();
        return FX_OK;
    });
}
