// The module as a host sees it: loaded by path, reached through FxPluginMain
// and the host interfaces only, and the host objects the module calls back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fxhost/Text.h"
#include "host/FxHost.h"

namespace fxhost {

// One reference on an object of the module (or of the host), released when
// the holder goes.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Reset(); }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // For out-parameters: the reference stored there becomes this one's.
    T** Put() {
        Reset();
        return &p_;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    template <class U>
    Ref<U> Query(int32_t number) const {
        void* out = nullptr;
        if (!p_ || !p_->QueryInterface(number, &out) || !out) return {};
        return Ref<U>(static_cast<U*>(out));
    }

private:
    T* p_ = nullptr;
};

// Reference counting for the host's own objects.
template <class Interface>
class HostObject : public Interface {
public:
    bool FXAPI QueryInterface(int32_t number, void** out) override {
        if (!out) return false;
        if (number != FX_IF_ROOT) {
            *out = nullptr;
            return false;
        }
        AddRef();
        *out = static_cast<Interface*>(this);
        return true;
    }
    int32_t FXAPI AddRef() override { return count_.fetch_add(1) + 1; }
    int32_t FXAPI Release() override {
        const int32_t left = count_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    HostObject() = default;
    virtual ~HostObject() = default;

private:
    std::atomic<int32_t> count_{1};
};

// --- File types ---------------------------------------------------------------

struct FileType {
    std::string extension;  // lower case, without the dot; "*" for every file
    uint32_t typeBits = 0;
};

constexpr uint32_t kTypeImage = 1;
constexpr uint32_t kTypeAudio = 2;
constexpr uint32_t kTypeVideo = 4;
constexpr uint32_t kTypeAnyKnown = 8;

std::vector<FileType> DefaultFileTypes();
// Lines "EXTENSION TYPE", TYPE one of image, audio, video or a number; "#"
// starts a comment. False and a reason naming the line on a bad file.
bool ReadFileTypes(const std::filesystem::path& file, std::vector<FileType>& types, std::string& error);
// Bits of a PC file by its extension; 0 when the table does not know it.
uint32_t TypeOfFile(const std::vector<FileType>& types, const std::filesystem::path& file);
std::string TypeName(uint32_t bits);

class FileTypeList final : public HostObject<IFileTypeList> {
public:
    static Ref<FileTypeList> Create(std::vector<FileType> types);
    FxResult FXAPI Rewind() override;
    FxResult FXAPI FileTypeReserved4() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI FileTypeReserved5() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI FileTypeReserved6() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI NextFileType(FileTypeRecord* record) override;

private:
    explicit FileTypeList(std::vector<FileType> types) : types_(std::move(types)) {}
    std::vector<FileType> types_;
    size_t next_ = 0;
};

// --- Transfer log -----------------------------------------------------------

// Writes one line per file copied off the phone. The module reports a copy
// before the host has moved the file to its final name, so a report waits
// until the host confirms it with Commit.
class TransferLog final : public HostObject<ITransferLog> {
public:
    // file empty: a log that records nothing (for listings).
    static Ref<TransferLog> Create(std::filesystem::path file);
    FxResult FXAPI OpenLog(const FxChar* deviceId, const FxChar* second) override;
    FxResult FXAPI RecordTransfer(const FxChar* phonePath, const FxChar* pcPath, uint32_t size,
                                  const FILETIME* modified) override;

    void Discard() { pending_.reset(); }
    // For phones that take no log: the host records the copy itself.
    void Record(const std::string& deviceId, const std::string& phonePath, uint32_t size, const FILETIME& modified);
    // The pending report, with the file's final name.
    void Commit(const std::filesystem::path& finalPath);
    size_t Count() const { return count_; }
    const std::filesystem::path& File() const { return file_; }
    // Closes the file; false and a reason when it could not be written, and
    // then no half-written log is left.
    bool Close(std::string& error);

private:
    explicit TransferLog(std::filesystem::path file) : file_(std::move(file)) {}
    struct Pending {
        std::string phonePath;
        uint32_t size;
        FILETIME modified;
    };
    std::filesystem::path file_;
    std::string deviceId_;
    std::optional<Pending> pending_;
    std::ofstream out_;
    size_t count_ = 0;
    bool failed_ = false;
};

// --- Device events -----------------------------------------------------------

// Called by the module on a thread of its own, under its listener lock: it
// only queues the identifier for the waiting host thread.
class SourceNotify final : public HostObject<ISourceNotify> {
public:
    static Ref<SourceNotify> Create();
    FxResult FXAPI OnSourceEvent(int32_t zero, DeviceRecord* record) override;
    // The next arriving identifier, or nothing after `milliseconds`.
    std::optional<std::string> Wait(int milliseconds);

private:
    SourceNotify() = default;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> arrived_;
};

// --- Progress -----------------------------------------------------------------

// What the progress callback reports to; one per copy, on the copying thread.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // percent of the running file; false asks to cancel.
    virtual bool OnProgress(int percent) = 0;
};

// The callback handed to the module: a plain function that forwards to the
// sink set for the calling thread. It answers false once Ctrl-C was pressed.
bool FXAPI ProgressCallbackFunction(ProgressInfo* info);

class ScopedProgress {
public:
    explicit ScopedProgress(ProgressSink* sink);
    ~ScopedProgress();
    ScopedProgress(const ScopedProgress&) = delete;
    ScopedProgress& operator=(const ScopedProgress&) = delete;

private:
    ProgressSink* previous_;
};

// --- The module ---------------------------------------------------------------

struct Device {
    std::string identifier;
    std::string name;
    std::string description;
    std::string manufacturer;
    FxString rawIdentifier;  // as the module gave it, for CreateSource
};

class Module {
public:
    // Loads, calls FxPluginMain, starts the source manager and hands it the
    // file types. Null and a reason on failure.
    static std::unique_ptr<Module> Open(const std::filesystem::path& path, const std::vector<FileType>& types,
                                        std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    IFxPlugin* Plugin() const { return plugin_.Get(); }
    ISourceManager* Manager() const { return manager_.Get(); }
    const std::filesystem::path& Path() const { return path_; }

    // The phones connected now.
    bool Devices(std::vector<Device>& devices, std::string& error);
    // Whether a phone of that identifier is connected now.
    bool IsConnected(const FxString& identifier);

private:
    Module() = default;
    void* handle_ = nullptr;
    std::filesystem::path path_;
    Ref<IFxPlugin> plugin_;
    Ref<ISourceManager> manager_;
};

// A media item with its properties, read once.
struct Item {
    Ref<IMediaItem> item;
    std::string phonePath;  // UTF-8 of GetPath, backslashes kept
    FxString phonePathRaw;
    std::string name;
    uint32_t size = 0;
    uint32_t type = 0;
    FILETIME modifiedUtc{};
    FILETIME modifiedLocal{};
    bool nameValid = true;  // the phone's texts were valid UTF-16
};

// Walks an enumerator to its end. Listing failures in the middle (a folder
// that cannot be listed) are counted and the walk goes on; false when the walk
// could not finish (the end check failed, or failures did not stop).
struct WalkResult {
    bool complete = true;
    int failedListings = 0;
    FxResult lastFailure = FX_OK;
};
// `connected` is asked after a failure: a phone that has gone ends the walk.
WalkResult CollectItems(IEnumMediaItem* enumerator, std::vector<Item>& items,
                        const std::function<bool()>& connected);
bool ReadItem(const MediaItemRecord& record, Item& item);

}  // namespace fxhost
