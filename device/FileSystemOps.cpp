// File-system operations on the open phone: folder listings, copies in both
// directions, delete, the capability object, and the file notification that
// carries progress in and the host's cancel out.
//
// Every path is built as the library takes it, in units of at most 259 plus
// the terminator. A longer path fails its request without any library call;
// cutting it could name another file.
#include <algorithm>
#include <cstring>
#include <memory>

#include "device/RequestClaim.h"
#include "device/SDKWrapper.h"
#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace {

constexpr size_t kMaxPathUnits = 259;

#if defined(_WIN32)
constexpr char16_t kPcSeparator = u'\\';
#else
constexpr char16_t kPcSeparator = u'/';
#endif

bool Fits(const std::u16string& path) { return path.size() <= kMaxPathUnits; }
// A phone path becomes a library path with two backslashes in front.
bool FitsPhonePath(const std::u16string& path) { return path.size() + 2 <= kMaxPathUnits; }

// The text after the last separator; the whole text when there is none.
std::u16string LastElement(const std::u16string& path, char16_t separator) {
    const size_t at = path.rfind(separator);
    return at == std::u16string::npos ? path : path.substr(at + 1);
}

// The text before the last separator; empty when there is none.
std::u16string WithoutLastElement(const std::u16string& path, char16_t separator) {
    const size_t at = path.rfind(separator);
    return at == std::u16string::npos ? std::u16string() : path.substr(0, at);
}

void AppendSeparatorUnlessDotted(std::u16string& target, char16_t separator) {
    if (target.find(u'.') != std::u16string::npos) return;
    if (target.empty() || target.back() != separator) target += separator;
}

}  // namespace

void CSDKWrapper::CollapseBackslashes(std::u16string& text) {
    // Most paths have no run to collapse: they are left as they are.
    if (text.find(u"\\\\") == std::u16string::npos) return;
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text)
        if (c != u'\\' || out.empty() || out.back() != u'\\') out += c;
    text = std::move(out);
}

bool CSDKWrapper::ListFolder(const std::u16string& folder, std::vector<FileSystemEntry>& entries) {
    RequestClaim claim(*this);
    if (!claim) return false;
    m_argument1 = folder;
    if (!SendRequest(SDK_OP_LIST_FOLDER, SDK_LIMIT_LIST_MS, nullptr) || !m_result) return false;
    if (&entries != &m_entries) {
        // The caller's room comes back for the next listing: a folder's
        // entries are not grown from nothing each time.
        entries.swap(m_entries);
        m_entries.clear();
    }
    return true;
}

bool CSDKWrapper::CopyFromPhone(const std::u16string& phonePath, const std::u16string& pcPath,
                                ProgressCallback callback) {
    RequestClaim claim(*this);
    if (!claim) return false;
    m_argument1 = phonePath;
    CollapseBackslashes(m_argument1);
    // A UNC target (\\server\share) keeps its leading pair: collapsing it would
    // turn it into a folder on the current drive.
    const bool unc = pcPath.size() >= 2 && pcPath[0] == u'\\' && pcPath[1] == u'\\';
    m_argument2 = unc ? pcPath.substr(1) : pcPath;
    CollapseBackslashes(m_argument2);
    if (unc) m_argument2.insert(m_argument2.begin(), u'\\');
    return SendRequest(SDK_OP_COPY_FROM_PHONE, SDK_LIMIT_COPY_MS, callback) && m_result;
}

bool CSDKWrapper::DeletePhoneFile(const std::u16string& phonePath) {
    RequestClaim claim(*this);
    if (!claim) return false;
    m_argument1 = phonePath;
    return SendRequest(SDK_OP_DELETE_FILE, SDK_LIMIT_DEFAULT_MS, nullptr) && m_result;
}

bool CSDKWrapper::CopyToPhone(const std::u16string& pcPath, const std::u16string& phoneFolder,
                              ProgressCallback callback) {
    // An empty target is no phone folder.
    if (phoneFolder.empty()) return false;
    RequestClaim claim(*this);
    if (!claim) return false;
    m_argument1 = pcPath;
    m_argument2 = phoneFolder;
    return SendRequest(SDK_OP_COPY_TO_PHONE, SDK_LIMIT_COPY_MS, callback) && m_result;
}

bool CSDKWrapper::GetCapability(std::u16string& text) {
    RequestClaim claim(*this);
    if (!claim) return false;
    if (!SendRequest(SDK_OP_GET_CAPABILITY, SDK_LIMIT_DEFAULT_MS, nullptr) || !m_result) return false;
    if (&text != &m_resultText) text = m_resultText;
    return true;
}

bool CSDKWrapper::OnListFolder() {
    AssertOnSdkThread();
    if (m_fileSystem == 0) return false;
    const std::u16string path = u"\\\\" + m_argument1;
    if (!Fits(path)) return false;
    m_entries.clear();
    plat::DebugOutput(path);

    uint32_t search = 0;
    uint32_t result = conn::FindBegin(m_fileSystem, 0, &search, plat::AsFx(path.c_str()));
    if (result != 0) {
        plat::DebugOutput(u"DuzazIduduzi:ConnFindBegin failed with error " + plat::Hex(result) + u" for " + path);
        return false;
    }
    for (;;) {
        ConnFolderInfo info{};
        result = conn::NextFolder(search, &info);
        if (result != 0) break;
        m_entries.push_back(FileSystemEntry{ENTRY_KIND_FOLDER, plat::FromFx(info.name), 0, info.modified});
        conn::ReleaseFolderInfo(&info);
    }
    if (result != conn::kFindNoMore) {
        plat::DebugOutput(u"DuzazIduduzi:ConnFindNextFolder failed with error " + plat::Hex(result) + u" for " + path);
        conn::FindEnd(search);
        return false;
    }
    for (;;) {
        ConnFileInfo info{};
        result = conn::NextFile(search, &info);
        if (result != 0) break;
        m_entries.push_back(FileSystemEntry{ENTRY_KIND_FILE, plat::FromFx(info.name), info.size, info.modified});
        conn::ReleaseFileInfo(&info);
    }
    conn::FindEnd(search);
    // Only the end-of-list code ends the files: a listing cut short by any
    // other is not the folder's content, and a caller taking it as complete
    // would miss the files after the break.
    if (result != conn::kFindNoMore) {
        plat::DebugOutput(u"DuzazIduduzi:ConnFindNextFile failed with error " + plat::Hex(result) + u" for " + path);
        return false;
    }
    return true;
}

bool CSDKWrapper::OnCopyFromPhone() {
    AssertOnSdkThread();
    if (!m_libraryReady || !FitsPhonePath(m_argument1)) return false;
    const std::u16string fileName = LastElement(m_argument1, u'\\');
    std::u16string folder = u"\\\\" + WithoutLastElement(m_argument1, u'\\');
    if (folder.back() != u'\\') folder += u'\\';
    std::u16string target = m_argument2;
    AppendSeparatorUnlessDotted(target, kPcSeparator);
    if (!Fits(fileName) || !Fits(folder) || !Fits(target)) return false;

    const uint32_t result = conn::TransferFile(m_fileSystem, conn::kCopyPhoneToPc, plat::AsFx(fileName.c_str()),
                                               plat::AsFx(folder.c_str()), plat::AsFx(target.c_str()));
    m_lastError.exchange(result);
    return result == 0;
}

bool CSDKWrapper::OnDeletePhoneFile() {
    AssertOnSdkThread();
    if (!m_libraryReady || !FitsPhonePath(m_argument1)) return false;
    const std::u16string fileName = LastElement(m_argument1, u'\\');
    const std::u16string folder = u"\\\\" + WithoutLastElement(m_argument1, u'\\');
    if (!Fits(fileName) || !Fits(folder)) return false;
    const uint32_t result = conn::RemoveFile(m_fileSystem, plat::AsFx(fileName.c_str()), plat::AsFx(folder.c_str()));
    m_lastError.exchange(result);
    return result == 0;
}

bool CSDKWrapper::OnCopyToPhone() {
    AssertOnSdkThread();
    if (!m_libraryReady || m_argument2.empty() || !Fits(m_argument1)) return false;
    const std::u16string fileName = LastElement(m_argument1, kPcSeparator);
    std::u16string sourceFolder = WithoutLastElement(m_argument1, kPcSeparator);
    // A file in a root folder comes from that root: nothing would be the
    // current folder, and on Windows "D:" alone is the drive's current folder.
    if (sourceFolder.empty() && !m_argument1.empty() && m_argument1[0] == kPcSeparator) sourceFolder = kPcSeparator;
#if defined(_WIN32)
    else if (sourceFolder.size() == 2 && sourceFolder[1] == u':')
        sourceFolder += kPcSeparator;
#endif
    std::u16string target = (m_argument2[0] == u'\\' ? u"\\" : u"\\\\") + m_argument2;
    AppendSeparatorUnlessDotted(target, u'\\');
    if (!Fits(fileName) || !Fits(sourceFolder) || !Fits(target)) return false;

    const uint32_t result =
        conn::TransferFile(m_fileSystem, m_copyFlags | conn::kCopyPcToPhone, plat::AsFx(fileName.c_str()),
                           plat::AsFx(sourceFolder.c_str()), plat::AsFx(target.c_str()));
    m_lastError.exchange(result);
    return result == 0;
}

bool CSDKWrapper::OnGetCapability() {
    AssertOnSdkThread();
    if (!m_libraryReady) return false;
    ConnObjectRequest request{};
    request.type = conn::ObjectType(plat::AsFx(u"x-obex/capability"));
    uint8_t* data = nullptr;
    if (conn::FetchObject(m_fileSystem, &request, &data, 0, nullptr) != 0) return false;
    // The data go back to the library on every path.
    const std::unique_ptr<uint8_t, decltype([](uint8_t* p) { conn::ReleaseObjectData(p); })> held(data);
    const size_t length = data ? request.length : 0;
    // The text ends at its first NUL. A text longer than the XML reader takes
    // is refused before it is converted: a phone may serve hundreds of
    // megabytes, and the UTF-16 copy and the parse would take several times
    // that. Nothing past the limit is looked at. A UTF-8 byte order mark is
    // not counted: the reader drops it.
    const size_t bom = length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    const size_t limit = plat::kXmlMaxDocumentBytes + bom;
    const size_t scanned = std::min(length, limit + 1);
    const auto* nul = scanned ? static_cast<const uint8_t*>(std::memchr(data, 0, scanned)) : nullptr;
    const size_t textLength = nul ? static_cast<size_t>(nul - data) : scanned;
    if (textLength > limit) {
        plat::DebugOutput(u"DuzazIduduzi:Capability object of " + plat::Decimal(request.length) +
                          u" bytes is larger than " + plat::Decimal(static_cast<uint32_t>(plat::kXmlMaxDocumentBytes)) +
                          u"; not read.\n");
        return false;
    }
    m_resultText = plat::AnsiToUtf16(data, textLength);
    return true;
}

uint32_t CONNAPI CSDKWrapper::FileNotificationRoutine(uint32_t event, uint32_t value, uint32_t, uint32_t) {
    try {
        if (CSDKWrapper* service = Current()) return service->OnFileNotification(event, value);
    } catch (...) {
        // Nothing may unwind into the library.
    }
    return 0;
}

uint32_t CSDKWrapper::OnFileNotification(uint32_t event, uint32_t value) {
    if (event != conn::kFsEventProgress) return 0;
    m_progress.store(static_cast<int32_t>(value));
    if (m_cancel.load() == 0) return 0;
    // Two spaces, as this line has always read: log watchers match it whole.
    plat::DebugOutput(u"DuzazIduduzi:Cancel Filesystem  Operation.\n");
    return conn::kResultCancel;
}
