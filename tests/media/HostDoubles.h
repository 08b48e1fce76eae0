// Host-side objects that the media and source tests hand to the module, and
// small helpers around media item records: a transfer log that keeps what it is
// told, an owner and a listener that count their references, a file-type list,
// progress callbacks, and scoped settings of module-wide state.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"
#include "media/FileTypeTable.h"
#include "tests/support/TestSupport.h"

#if !defined(_WIN32)
#include <sys/fsuid.h>
#include <unistd.h>
#endif

namespace fxtest {

// Reference changes of several doubles in the order they happened.
class Journal {
public:
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// A host object whose count starts at 1 (the test's own reference) and is
// never freed by the module.
template <class Interface>
class Counted : public Interface {
public:
    explicit Counted(std::string name = {}, Journal* journal = nullptr) : name_(std::move(name)), journal_(journal) {}
    bool FXAPI QueryInterface(int32_t, void** out) override {
        if (out) *out = nullptr;
        return false;
    }
    int32_t FXAPI AddRef() override { return ++refs_; }
    int32_t FXAPI Release() override {
        if (journal_) journal_->Add(name_ + " released");
        return --refs_;
    }
    int32_t Refs() const { return refs_.load(); }

private:
    std::atomic<int32_t> refs_{1};
    std::string name_;
    Journal* journal_;
};

using CountedOwner = Counted<IFxBase>;

struct TransferRecord {
    std::u16string phonePath;
    std::u16string pcPath;
    uint32_t size;
    FILETIME modified;
    bool pcFileThere;  // the copy had finished when it was reported
};

class TestLog : public Counted<ITransferLog> {
public:
    using Counted::Counted;
    FxResult FXAPI OpenLog(const FxChar* deviceId, const FxChar* second) override {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_.emplace_back(plat::FromFx(deviceId), plat::FromFx(second));
        return FX_OK;
    }
    FxResult FXAPI RecordTransfer(const FxChar* phonePath, const FxChar* pcPath, uint32_t size,
                                  const FILETIME* modified) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::u16string pc = plat::FromFx(pcPath);
        records_.push_back(
            {plat::FromFx(phonePath), pc, size, modified ? *modified : FILETIME{0, 0}, FileExists(plat::ToUtf8(pc))});
        return FX_OK;
    }
    std::vector<std::pair<std::u16string, std::u16string>> Opened() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }
    std::vector<TransferRecord> Records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::u16string, std::u16string>> opened_;
    std::vector<TransferRecord> records_;
};

// A device listener: with one registered the service notices a phone that goes.
class TestListener : public Counted<ISourceNotify> {
public:
    FxResult FXAPI OnSourceEvent(int32_t, DeviceRecord*) override {
        ++events;
        return FX_OK;
    }
    std::atomic<int> events{0};
};

class TestFileTypes : public Counted<IFileTypeList> {
public:
    explicit TestFileTypes(std::vector<std::pair<std::u16string, uint32_t>> types) : types_(std::move(types)) {}
    FxResult FXAPI Rewind() override {
        next_ = 0;
        return FX_OK;
    }
    FxResult FXAPI FileTypeReserved4() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI FileTypeReserved5() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI FileTypeReserved6() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI NextFileType(FileTypeRecord* record) override {
        if (next_ >= types_.size()) return FX_E_NO_MORE_ITEMS;
        plat::CopyToFixed(record->extension, 8, types_[next_].first);
        record->typeBits = types_[next_].second;
        ++next_;
        return FX_OK;
    }

private:
    std::vector<std::pair<std::u16string, uint32_t>> types_;
    size_t next_ = 0;
};

// The module-wide file-type table, set for one test and put back after it.
class ScopedFileTypes {
public:
    explicit ScopedFileTypes(std::vector<FileTypeEntry> table) : saved_(FileTypeTable()) {
        FileTypeTable() = std::move(table);
    }
    ~ScopedFileTypes() { FileTypeTable() = saved_; }
    void Set(std::vector<FileTypeEntry> table) { FileTypeTable() = std::move(table); }

private:
    std::vector<FileTypeEntry> saved_;
};

// The free space the platform reports, for one scope.
class ScopedFreeSpace {
public:
    explicit ScopedFreeSpace(uint64_t bytes) { plat::SetFreeSpaceOverrideForTesting(bytes); }
    ~ScopedFreeSpace() { plat::SetFreeSpaceOverrideForTesting(std::nullopt); }
};

// Progress callbacks are plain functions; they share these words.
struct ProgressLog {
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<int32_t>& Percents() {
        static std::vector<int32_t> p;
        return p;
    }
    static std::atomic<bool>& Refuse() {
        static std::atomic<bool> r{false};
        return r;
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Percents().clear();
        Refuse() = false;
    }
    static std::vector<int32_t> Seen() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Percents();
    }
};

inline bool FXAPI RecordingProgress(ProgressInfo* info) {
    {
        std::lock_guard<std::mutex> lock(ProgressLog::Mutex());
        ProgressLog::Percents().push_back(info ? info->percent : -1);
    }
    return !ProgressLog::Refuse().load();
}

inline MediaItemRecord NewRecord() {
    MediaItemRecord r;
    std::memset(&r, 0, sizeof(r));
    r.tag = 3;
    r.size = FX_MEDIA_ITEM_RECORD_SIZE;
    return r;
}

inline IMediaItemProperties* PropertiesOf(IMediaItem* item) {
    void* out = nullptr;
    if (!item || !item->QueryInterface(FX_IF_MEDIA_ITEM_PROPERTIES, &out)) return nullptr;
    return static_cast<IMediaItemProperties*>(out);
}

inline std::u16string PathOf(IMediaItem* item) {
    IMediaItemProperties* p = PropertiesOf(item);
    if (!p) return u"?";
    std::vector<FxChar> buffer(2048);
    const FxResult r = p->GetPath(buffer.data(), static_cast<uint32_t>(buffer.size()));
    p->Release();
    return r == FX_OK ? plat::FromFx(buffer.data()) : u"?";
}

inline std::u16string NameOf(IMediaItem* item) {
    IMediaItemProperties* p = PropertiesOf(item);
    if (!p) return u"?";
    std::vector<FxChar> buffer(2048);
    const FxResult r = p->GetName(buffer.data(), static_cast<uint32_t>(buffer.size()));
    p->Release();
    return r == FX_OK ? plat::FromFx(buffer.data()) : u"?";
}

// One handed-out item as the host saw it.
struct SeenItem {
    std::u16string display;
    std::u16string path;
    uint32_t typeBits;
    FILETIME modified;
};

// Reads an enumerator to its end (at most `limit` calls), releasing every
// item; `end` receives the result that stopped it.
inline std::vector<SeenItem> Drain(IEnumMediaItem* e, FxResult* end = nullptr, size_t limit = 1000) {
    std::vector<SeenItem> seen;
    FxResult r = FX_E_FAIL;
    for (size_t i = 0; i < limit; ++i) {
        MediaItemRecord record = NewRecord();
        r = e->Next(&record);
        if (r != FX_OK) break;
        seen.push_back({plat::FromFx(record.displayName, 260), PathOf(record.item), record.typeBits, record.modified});
        record.item->Release();
    }
    if (end) *end = r;
    return seen;
}

inline std::vector<std::u16string> PathsOf(const std::vector<SeenItem>& items) {
    std::vector<std::u16string> paths;
    for (const auto& i : items) paths.push_back(i.path);
    return paths;
}

inline std::string Describe(const std::vector<std::u16string>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + plat::ToUtf8(list[i]);
    return out + "]";
}

#if !defined(_WIN32)
// File access of the calling thread as an ordinary user, so that a folder
// without write permission refuses new files also when the tests run as root.
// Only the file-system identity of this one thread changes.
class UnprivilegedFileAccess {
public:
    UnprivilegedFileAccess() {
        if (geteuid() != 0) {
            active_ = true;
            return;
        }
        setfsuid(65534);
        switched_ = true;
        active_ = setfsuid(static_cast<uid_t>(-1)) == 65534;
    }
    ~UnprivilegedFileAccess() {
        if (switched_) setfsuid(0);
    }
    bool Active() const { return active_; }

private:
    bool active_ = false;
    bool switched_ = false;
};
#endif

}  // namespace fxtest
