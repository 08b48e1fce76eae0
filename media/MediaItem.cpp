#include "media/MediaItem.h"

#include <new>

#include "device/SDKWrapper.h"
#include "host/QueryInterface.h"
#include "media/EnumMediaItem.h"
#include "platform/Files.h"
#include "platform/HostBoundary.h"
#include "platform/Text.h"

namespace {

const FolderList kNoFolders;

// The longest phone path and PC target the library's buffers hold.
constexpr size_t kMaxPhonePath = 257;
constexpr size_t kMaxPcTarget = 258;

std::u16string PhonePathOf(const std::u16string& parent, const std::u16string& name) { return parent + u"\\" + name; }

#if defined(_WIN32)
// A device name ("NUL", "COM1.jpg", "con .jpg": Windows drops the blanks
// before the extension) would swallow the data instead of storing it.
bool IsReservedDeviceName(std::u16string_view name) {
    std::u16string stem = plat::AsciiLower(name.substr(0, name.find(u'.')));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    static const char16_t* const kNames[] = {u"con", u"prn", u"aux", u"nul"};
    for (const char16_t* n : kNames)
        if (stem == n) return true;
    if (stem.size() == 4 && (stem.rfind(u"com", 0) == 0 || stem.rfind(u"lpt", 0) == 0) && stem[3] >= u'1' &&
        stem[3] <= u'9')
        return true;
    return false;
}
#endif

}  // namespace

FxResult TranslateCopyFromPhoneError(uint32_t libraryError) {
    switch (libraryError) {
    case conn::kErrNotFound: return FX_E_PATH_NOT_FOUND;
    case conn::kErrCannotWriteAlt:
    case conn::kErrCannotWrite: return FX_E_ACCESS_DENIED;
    case conn::kErrNoSpace: return FX_E_DISK_FULL;
    default: return FX_E_FAIL;
    }
}

CZUVUDMediaItem* CZUVUDMediaItem::Create(Params&& params) {
    return new (std::nothrow) CZUVUDMediaItem(std::move(params));
}

CZUVUDMediaItem::CZUVUDMediaItem(Params&& p)
    : m_name(std::move(p.name)),
      m_parentFolder(std::move(p.parentFolder)),
      m_deviceId(std::move(p.deviceId)),
      m_mediaFolders(p.mediaFolders ? p.mediaFolders : &kNoFolders),
      m_excludedFolders(p.excludedFolders ? p.excludedFolders : &kNoFolders),
      m_typeBits(p.typeBits),
      m_sizeLow(p.sizeLow),
      m_sizeHigh(p.sizeHigh),
      m_modified(p.modified),
      m_enumerator(Ref<CZUVUDEnumMediaItem>::Share(p.enumerator)),
      m_transferLog(Ref<ITransferLog>::Share(p.transferLog)),
      m_sdk(p.sdk) {}

// The enumerator goes before the log, as the host sees it.
CZUVUDMediaItem::~CZUVUDMediaItem() {
    m_enumerator.Reset();
    m_transferLog.Reset();
}

bool CZUVUDMediaItem::IsSafePcFileName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == u'\\' || c == u'/' || c == u':' || c < 0x20) return false;
#if defined(_WIN32)
    if (IsReservedDeviceName(name)) return false;
    // Windows drops a trailing dot or blank, so that two phone names would
    // meet in one PC file, and takes these characters for wildcards or
    // redirections.
    if (name.back() == u'.' || name.back() == u' ') return false;
    for (char16_t c : name)
        if (c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*') return false;
#endif
    return true;
}

bool FXAPI CZUVUDMediaItem::QueryInterface(int32_t number, void** out) {
    return AnswerQueryInterface(number, out,
                                {{FX_IF_ROOT, static_cast<IMediaItem*>(this)},
                                 {FX_IF_MEDIA_ITEM, static_cast<IMediaItem*>(this)},
                                 {FX_IF_MEDIA_ITEM_PROPERTIES, static_cast<IMediaItemProperties*>(this)}});
}

int32_t FXAPI CZUVUDMediaItem::AddRef() {
    m_refCount.Add();
    return 0;
}

int32_t FXAPI CZUVUDMediaItem::Release() { return m_refCount.Release(this); }

FxResult FXAPI CZUVUDMediaItem::EnumChildren(uint32_t typeFilter, IEnumMediaItem** out, bool flat) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (m_typeBits != FX_TYPE_FOLDER) return FX_E_NOTSUPPORTED;
        if (!out) return FX_E_INVALIDARG;
        *out = nullptr;
        CZUVUDEnumMediaItem::Params params;
        params.typeFilter = typeFilter;
        params.startFolder = m_parentFolder.empty() ? m_name : m_parentFolder + u"\\" + m_name;
        params.deviceId = m_deviceId;
        params.recursive = !flat;
        params.sdk = m_sdk;
        params.owner = static_cast<IMediaItem*>(this);
        params.transferLog = m_transferLog.Get();
        params.mediaFolders = m_mediaFolders;
        params.excludedFolders = m_excludedFolders;
        params.filterByMediaFolders = false;
        Ref<CZUVUDEnumMediaItem> enumerator(CZUVUDEnumMediaItem::Create(params));
        if (!enumerator || !enumerator->Fill()) return FX_E_FAIL;
        *out = enumerator.Detach();
        return FX_OK;
    });
}

FxResult FXAPI CZUVUDMediaItem::CopyTo(const FxChar* pcPathText, bool deleteAfterCopy, ProgressCallback progress) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (m_typeBits == FX_TYPE_FOLDER) return FX_E_NOTSUPPORTED;
        if (!pcPathText) return FX_E_INVALIDARG;
        const std::u16string pcPath = plat::FromFx(pcPathText);

        std::u16string folder;
        std::u16string fileName;
        const plat::PathKind kind = plat::GetPathKind(pcPath);
        if (kind == plat::PathKind::Folder) {
            // The phone names the file: it must stay inside the folder the host chose.
            if (!IsSafePcFileName(m_name)) return FX_E_INVALIDARG;
            folder = pcPath;
            fileName = m_name;
        } else if (kind == plat::PathKind::Other) {
            return FX_E_ALREADY_EXISTS;
        } else {
            const size_t at = pcPath.find_last_of(u"\\/");
            if (at != std::u16string::npos && at > 0) {
                folder = pcPath.substr(0, at);
                fileName = pcPath.substr(at + 1);
            } else {
                fileName = pcPath;
            }
        }

        const bool intoFolder = kind == plat::PathKind::Folder;
        if (const FxResult checked = CheckDestination(folder, intoFolder); checked != FX_OK) return checked;

        const std::u16string phonePath = PhonePathOf(m_parentFolder, m_name);
        std::u16string target = folder;
        if (target.empty() || target.back() != plat::kPathSeparator) target += plat::kPathSeparator;
        target += fileName;
        // Paths the library cannot take are refused here, rather than failing
        // later with an unrelated library error.
        if (phonePath.size() > kMaxPhonePath || target.size() > kMaxPcTarget) return FX_E_INVALIDARG;
        // A full file name that comes back unchanged was found missing above.
        if ((intoFolder || target != pcPath) && plat::PathExists(target)) return FX_E_ALREADY_EXISTS;

        if (const FxResult copied = CopyFromPhoneTo(phonePath, folder, fileName, target, progress); copied != FX_OK)
            return copied;

        if (m_transferLog && (m_parentFolder.empty() || MatchesFolderSet(m_parentFolder, *m_mediaFolders, true)))
            m_transferLog->RecordTransfer(plat::AsFx(phonePath.c_str()), plat::AsFx(target.c_str()), m_sizeLow,
                                          &m_modified);
        if (deleteAfterCopy) {
            // Only a copy that is whole on the PC lets the phone's file go.
            uint64_t copied = 0;
            const uint64_t expected = (static_cast<uint64_t>(m_sizeHigh) << 32) | m_sizeLow;
            if (plat::GetFileSizeOf(target, copied) && copied == expected) Delete();
        }
        return FX_OK;
    });
}

FxResult CZUVUDMediaItem::CopyFromPhoneTo(const std::u16string& phonePath, const std::u16string& folder,
                                          const std::u16string& fileName, const std::u16string& target,
                                          ProgressCallback progress) const {
    if (!m_sdk) return FX_E_FAIL;
    auto failed = [this] { return TranslateCopyFromPhoneError(m_sdk->GetLibraryError()); };
    // The library takes a target without any dot for a folder. Into a folder
    // the file keeps the phone's name; under another name it goes through a
    // dotted staging name beside the target first.
    if (target.find(u'.') != std::u16string::npos)
        return m_sdk->CopyFromPhone(phonePath, target, progress) ? FX_OK : failed();
    if (fileName == m_name) return m_sdk->CopyFromPhone(phonePath, folder, progress) ? FX_OK : failed();

    std::u16string staging;
    if (!plat::CreateUniqueTempFile(folder, u"ZYN", staging)) return FX_E_ACCESS_DENIED;
    // The name is reserved only for the copy to take; a file left there makes
    // the copy fail, and the failure is reported.
    (void)plat::DeleteFileAt(staging);
    // Past here a staging file that cannot be removed keeps its staging name:
    // it never looks like the finished copy.
    if (!m_sdk->CopyFromPhone(phonePath, staging, progress)) {
        (void)plat::DeleteFileAt(staging);
        return failed();
    }
    if (!plat::MoveFileNoReplace(staging, target)) {
        (void)plat::DeleteFileAt(staging);
        return FX_E_ALREADY_EXISTS;
    }
    return FX_OK;
}

FxResult CZUVUDMediaItem::CheckDestination(const std::u16string& folder, bool folderSeen) const {
    // Only whether the folder is one counts before the probe. The probe must
    // never take over a file of that name that is already there; then a file
    // of a unique name answers whether the folder is writable.
    using Outcome = plat::FolderProbe::Outcome;
    const plat::FolderProbe probe = plat::ProbeFolderForNewFile(folder, u"ZYNTempFile", folderSeen);
    switch (probe.outcome) {
    case Outcome::Created: break;
    case Outcome::NoFolder: return FX_E_PATH_NOT_FOUND;
    case Outcome::AlreadyExists: {
        std::u16string unique;
        if (!plat::CreateUniqueTempFile(folder, u"ZYN", unique)) return FX_E_ACCESS_DENIED;
        (void)plat::DeleteFileAt(unique);
        break;
    }
    case Outcome::Failed: return FX_E_ACCESS_DENIED;
    }

    const uint64_t size = (static_cast<uint64_t>(m_sizeHigh) << 32) | m_sizeLow;
    if (size == 0) return FX_OK;
    uint64_t freeBytes = probe.freeBytes.value_or(0);
    // Space that cannot be read counts as none.
    if (probe.outcome != Outcome::Created && !plat::GetFreeBytesAvailable(folder, freeBytes)) freeBytes = 0;
    return freeBytes < size ? FX_E_DISK_FULL : FX_OK;
}

FxResult FXAPI CZUVUDMediaItem::Delete() {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (m_typeBits == FX_TYPE_FOLDER) return FX_E_NOTSUPPORTED;
        return m_sdk && m_sdk->DeletePhoneFile(PhonePathOf(m_parentFolder, m_name)) ? FX_OK : FX_E_FAIL;
    });
}

FxResult FXAPI CZUVUDMediaItem::Reserved1(uint32_t) { return FX_E_NOTSUPPORTED; }
FxResult FXAPI CZUVUDMediaItem::Reserved2(uint32_t, uint32_t) { return FX_E_NOTSUPPORTED; }

FxResult FXAPI CZUVUDMediaItem::GetName(FxChar* buffer, uint32_t capacity) {
    if (!buffer || capacity < m_name.size() + 1) return FX_E_INVALIDARG;
    plat::CopyToFixed(buffer, m_name.size() + 1, m_name);
    return FX_OK;
}

FxResult FXAPI CZUVUDMediaItem::GetPath(FxChar* buffer, uint32_t capacity) {
    // Written in place: a walk asks every item for its path.
    const size_t length = m_parentFolder.size() + 1 + m_name.size();
    if (!buffer || capacity < length + 1) return FX_E_INVALIDARG;
    plat::CopyToFixed(buffer, m_parentFolder.size() + 1, m_parentFolder);
    buffer[m_parentFolder.size()] = u'\\';
    plat::CopyToFixed(buffer + m_parentFolder.size() + 1, m_name.size() + 1, m_name);
    return FX_OK;
}

FxResult FXAPI CZUVUDMediaItem::GetModifiedTime(FILETIME* time) {
    if (!time) return FX_E_INVALIDARG;
    *time = m_modified;
    return FX_OK;
}

FxResult FXAPI CZUVUDMediaItem::GetSize(uint32_t* size) {
    if (!size) return FX_E_INVALIDARG;
    *size = m_sizeLow;
    return FX_OK;
}

uint32_t FXAPI CZUVUDMediaItem::GetType() { return m_typeBits; }
