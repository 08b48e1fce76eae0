/*
 * Implements the host's side of the plug-in boundary: it loads the module, hands it objects to
 * call back, and copies its records into the host's own types. Module::Open must succeed before
 * phones can be listed or items walked. The transfer log works in two steps: a report leaves one
 * pending entry, and Commit writes it once the copy has its final name. Device events pass through
 * a locked queue, and progress reaches its sink through a pointer kept per thread.
 */
#include "fxhost/Host.h"

#include <chrono>
#include <cstring>
#include <sstream>

#include "fxhost/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;

// --- File types ---------------------------------------------------------------

std::vector<FileType> DefaultFileTypes() {
    std::vector<FileType> types;
    for (const char* e : {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "heic", "heif", "webp", "dng"})
        types.push_back({e, kTypeImage});
    for (const char* e : {"mp3", "wav", "amr", "awb", "aac", "m4a", "ogg", "oga", "opus", "flac", "wma", "mid", "midi"})
        types.push_back({e, kTypeAudio});
    for (const char* e : {"mp4", "3gp", "3g2", "m4v", "mov", "avi", "mkv", "webm", "wmv", "mpg", "mpeg"})
        types.push_back({e, kTypeVideo});
    return types;
}

// Reads one "EXTENSION TYPE" pair per line into a list of its own and hands it over only at the
// end, so after an error `types` is as it was. A file with nothing but comments and blank lines
// succeeds and gives an empty list.
bool ReadFileTypes(const fs::path& file, std::vector<FileType>& types, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read file type list " + PathToUtf8(file);
        return false;
    }
    std::vector<FileType> read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // A # starts a comment anywhere in the line; a line with nothing before it has no first
        // word and is passed over.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string extension, type, extra;
        if (!(words >> extension)) continue;
        const std::string where = PathToUtf8(file) + " line " + std::to_string(number);
        // Exactly two words are accepted: a missing type and a third word are the same error.
        if (!(words >> type) || (words >> extra)) {
            error = where + ": expected \"EXTENSION TYPE\"";
            return false;
        }
        if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
        extension = AsciiLower(extension);
        // Counted in FxChar units rather than UTF-8 bytes, because NextFileType copies at most 8
        // of those into the module's record; a longer extension would be cut there. A lone "." is
        // empty by now and is refused too.
        if (extension.empty() || FromUtf8(extension).size() > 8) {
            error = where + ": an extension has 1 to 8 characters";
            return false;
        }
        uint32_t bits = 0;
        const std::string t = AsciiLower(type);
        if (t == "image" || t == "images") bits = kTypeImage;
        else if (t == "audio") bits = kTypeAudio;
        else if (t == "video" || t == "videos") bits = kTypeVideo;
        else {
            char* end = nullptr;
            // Base 0 lets the number's prefix choose: "16" and "0x10" both give 16, while "010" is
            // octal and gives 8.
            const unsigned long n = std::strtoul(t.c_str(), &end, 0);
            // `end` must reach the end of the word, so "12x" is refused. 0 is refused because
            // TypeOfFile answers 0 for a file of no listed type.
            if (t.empty() || *end != '\0' || n == 0 || n > 0xFFFFFFFFul) {
                error = where + ": type must be image, audio, video or a number";
                return false;
            }
            bits = static_cast<uint32_t>(n);
        }
        read.push_back({extension, bits});
    }
    types = std::move(read);
    return true;
}

// The first match wins, so a "*" entry hides the entries after it and belongs at the end of a
// list. It also matches a file without an extension. The file's extension is put in lower case, so
// the entries must be too, as ReadFileTypes makes them.
uint32_t TypeOfFile(const std::vector<FileType>& types, const fs::path& file) {
    std::string ext = AsciiLower(PathToUtf8(file.extension()));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (const FileType& t : types)
        if (t.extension == ext || t.extension == "*") return t.typeBits;
    return 0;
}

// Names only a value that equals one of the four; any other, such as image and audio bits
// combined, is shown as a decimal number.
std::string TypeName(uint32_t bits) {
    switch (bits) {
    case kTypeImage: return "image";
    case kTypeAudio: return "audio";
    case kTypeVideo: return "video";
    case FX_TYPE_FOLDER: return "folder";
    default: return std::to_string(bits);
    }
}

Ref<FileTypeList> FileTypeList::Create(std::vector<FileType> types) {
    return Ref<FileTypeList>(new FileTypeList(std::move(types)));
}

FxResult FXAPI FileTypeList::Rewind() {
    next_ = 0;
    return FX_OK;
}

// Hands out one entry per call until the list ends; Rewind starts it again. A null record gets the
// same answer as the end of the list and does not use up an entry.
FxResult FXAPI FileTypeList::NextFileType(FileTypeRecord* record) {
    if (!record || next_ >= types_.size()) return FX_E_NO_MORE_ITEMS;
    const FileType& t = types_[next_++];
    const FxString ext = FromUtf8(t.extension);
    // Cleared first, so that a short extension is not followed by the rest of a longer one from an
    // earlier call.
    std::memset(record->extension, 0, sizeof record->extension);
    for (size_t i = 0; i < ext.size() && i < 8; ++i) record->extension[i] = ext[i];
    record->typeBits = t.typeBits;
    return FX_OK;
}

// --- Transfer log -----------------------------------------------------------

Ref<TransferLog> TransferLog::Create(fs::path file) { return Ref<TransferLog>(new TransferLog(std::move(file))); }

FxResult FXAPI TransferLog::OpenLog(const FxChar* deviceId, const FxChar* /*second*/) {
    if (deviceId) deviceId_ = ToUtf8(FxStringView(deviceId));
    return FX_OK;
}

// Holds the module's report of a copy until Commit or a discard; a second report replaces the
// first. The PC path is ignored, as it is where the module wrote the copy, while the log names the
// place Commit is given. A null path or time becomes an empty or zero one.
FxResult FXAPI TransferLog::RecordTransfer(const FxChar* phonePath, const FxChar* /*pcPath*/, uint32_t size,
                                           const FILETIME* modified) {
    Pending p{phonePath ? ToUtf8(FxStringView(phonePath)) : std::string(), size, modified ? *modified : FILETIME{}};
    pending_ = std::move(p);
    return FX_OK;
}

void TransferLog::Record(const std::string& deviceId, const std::string& phonePath, uint32_t size,
                         const FILETIME& modified) {
    // An identifier the module gave through OpenLog is kept; the caller's serves only when there
    // was none.
    if (deviceId_.empty()) deviceId_ = deviceId;
    pending_ = Pending{phonePath, size, modified};
}

// Writes the pending entry with the copy's final path; without one it does nothing. Whatever
// happens the entry is gone afterwards, so it cannot be written beside the next file's path.
void TransferLog::Commit(const fs::path& finalPath) {
    // A log created with an empty path, as for a dry run, takes reports and drops them.
    if (!pending_ || file_.empty()) {
        pending_.reset();
        return;
    }
    // The file is made with its first entry, so an import that copies nothing leaves no empty log.
    // After a failed open `failed_` keeps later commits from trying again.
    if (!out_.is_open() && !failed_) {
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        out_.open(file_, std::ios::out | std::ios::trunc);
        if (!out_) {
            failed_ = true;
        } else {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            FILETIME t{};
            // Seconds since 1970 become 100 ns ticks since 1601: times 10,000,000, plus the ticks
            // between the two dates. One second after the start of 1970 is 116444736010000000.
            const uint64_t ticks =
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) * 10000000ull +
                116444736000000000ull;
            t.dwLowDateTime = static_cast<uint32_t>(ticks);
            t.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
            out_ << "# fxhost transfer log\n# device: " << deviceId_ << "\n# written: " << FormatUtcIso(t)
                 << "\n# phone file modified (UTC)\tsize\tphone path\tPC path\n";
        }
    }
    if (out_.is_open() && !failed_) {
        out_ << FormatUtcIso(pending_->modified) << '\t' << pending_->size << '\t' << pending_->phonePath << '\t'
             << PathToUtf8(finalPath) << '\n';
        if (!out_) failed_ = true;
        // The entry whose write failed is counted as well, but none after it.
        ++count_;
    }
    pending_.reset();
}

// Ends the log and tells whether all of it was written. A log that was never opened is a success
// unless opening it was what failed.
bool TransferLog::Close(std::string& error) {
    if (!out_.is_open()) {
        if (failed_) error = "cannot write the transfer log " + PathToUtf8(file_);
        return !failed_;
    }
    // Entries may still sit in the stream's buffer; flushing makes a write error, such as a full
    // disk, show before the result is taken.
    out_.flush();
    const bool written = !failed_ && static_cast<bool>(out_);
    out_.close();
    // The stream is tested again because closing can fail too. An incomplete log is removed rather
    // than left to pass for a whole one, and only after the close, as Windows does not normally
    // remove an open file.
    if (!written || !out_) {
        error = "cannot write the transfer log " + PathToUtf8(file_);
        std::error_code ec;
        fs::remove(file_, ec);
        return false;
    }
    return true;
}

// --- Device events -----------------------------------------------------------

Ref<SourceNotify> SourceNotify::Create() { return Ref<SourceNotify>(new SourceNotify()); }

// Queues the phone's identifier for Wait, whatever the event's code says. The text is copied out
// of the record before the lock is taken, so the lock covers only the queue.
FxResult FXAPI SourceNotify::OnSourceEvent(int32_t, DeviceRecord* record) {
    if (!record) return FX_OK;
    std::string id = ToUtf8(record->identifier, 260);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrived_.push_back(std::move(id));
    }
    // Notified after the lock is released, so that the woken thread does not run straight into a
    // held mutex.
    ready_.notify_one();
    return FX_OK;
}

// Gives the oldest waiting identifier, one per call, or nullopt when the time runs out. The
// condition is tested before waiting as well, so an event that came between two calls is returned
// at once, and a spurious wake-up does not end the wait.
std::optional<std::string> SourceNotify::Wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !arrived_.empty(); }))
        return std::nullopt;
    std::string id = std::move(arrived_.front());
    arrived_.pop_front();
    return id;
}

// --- Progress -----------------------------------------------------------------

namespace {
// One pointer per thread: a sink set by one thread is not seen by a callback that runs on another,
// which then reports no progress but still obeys an interrupt.
thread_local ProgressSink* t_progress = nullptr;
}

// The interrupt is tested first, so that Ctrl-C is answered with false even when no sink is set or
// the sink would go on.
bool FXAPI ProgressCallbackFunction(ProgressInfo* info) {
    if (Interrupted()) return false;
    if (t_progress && info) return t_progress->OnProgress(info->percent);
    return true;
}

// Remembers the sink it replaces, so scopes can nest. They must end in reverse order and on the
// thread that began them, or the wrong sink is put back.
ScopedProgress::ScopedProgress(ProgressSink* sink) : previous_(t_progress) { t_progress = sink; }
ScopedProgress::~ScopedProgress() { t_progress = previous_; }

// --- The module ---------------------------------------------------------------

std::unique_ptr<Module> Module::Open(const fs::path& path, const std::vector<FileType>& types, std::string& error) {
    // Owned from the start, so that each early return below runs the destructor on whatever has
    // been set up by then.
    std::unique_ptr<Module> m(new Module());
    m->path_ = path;
    std::string why;
    m->handle_ = LoadSharedModule(path, why);
    if (!m->handle_) {
        error = "cannot load the module " + PathToUtf8(path) + ": " + why;
        return nullptr;
    }
    auto entry = reinterpret_cast<FxPluginMainFn>(FindModuleSymbol(m->handle_, FX_PLUGIN_ENTRY_NAME));
    if (!entry) {
        error = PathToUtf8(path) + " is not a plug-in module: it has no " FX_PLUGIN_ENTRY_NAME;
        return nullptr;
    }
    // Both the entry's answer and the pointer are checked, as a module may claim success without
    // giving an object.
    if (!entry(m->plugin_.Put()) || !m->plugin_) {
        error = "the module's " FX_PLUGIN_ENTRY_NAME " returned no plug-in object";
        return nullptr;
    }
    if (!m->plugin_->Load()) {
        error = "the module cannot load the connectivity library (ConnAPI.dll / libConnAPI.so)";
        return nullptr;
    }
    // The steps build on each other: the library is loaded, the manager is asked for and
    // initialized, and only then given the file types.
    m->manager_ = m->plugin_.Query<ISourceManager>(FX_IF_SOURCE_MANAGER);
    if (!m->manager_) {
        error = "the plug-in object offers no source manager";
        return nullptr;
    }
    if (const FxResult r = m->manager_->Initialize(); r != FX_OK) {
        error = "the module could not start the connectivity library: " + ResultWords(r);
        return nullptr;
    }
    Ref<FileTypeList> list = FileTypeList::Create(types);
    if (const FxResult r = m->manager_->SetFileTypes(list.Get()); r != FX_OK) {
        error = "the module refused the file type list: " + ResultWords(r);
        return nullptr;
    }
    return m;
}

// The reference to the manager goes before Unload, and the plug-in object itself last, as Unload
// is called on it. After an Open that failed early either may be empty, which is why `plugin_` is
// tested.
Module::~Module() {
    manager_.Reset();
    if (plugin_) plugin_->Unload();
    plugin_.Reset();
    // The module stays mapped: threads of the connectivity library may still
    // be winding down, and the process ends soon anyway.
}

bool Module::Devices(std::vector<Device>& devices, std::string& error) {
    Ref<IEnumSource> sources;
    if (const FxResult r = manager_->EnumSources(sources.Put()); r != FX_OK || !sources) {
        error = "cannot list the connected phones: " + ResultWords(r);
        return false;
    }
    // Cleared only once the enumerator is there, so a failed call leaves the caller's list as it
    // was.
    devices.clear();
    DeviceRecord record;
    for (;;) {
        // The record is reused, so it is cleared and its size set again before each call; nothing
        // of one phone can then show up in the next.
        std::memset(&record, 0, sizeof record);
        record.size = FX_DEVICE_RECORD_LISTED_SIZE;
        // Any answer but FX_OK ends the list, an error included; the phones read so far are still
        // returned as a success.
        if (sources->Next(&record) != FX_OK) break;
        Device d;
        // Kept in the module's own characters besides the UTF-8 form, so that IsConnected compares
        // exactly what the module gave, with no conversion in between.
        d.rawIdentifier = FxString(record.identifier, std::char_traits<FxChar>::length(record.identifier));
        d.identifier = ToUtf8(record.identifier, 260);
        d.name = ToUtf8(record.name, 260);
        d.description = ToUtf8(record.description, 1024);
        d.manufacturer = ToUtf8(record.manufacturer, 260);
        devices.push_back(std::move(d));
    }
    return true;
}

// Lists all phones anew on each call, so it is not a cheap test. A listing that fails counts as
// not connected.
bool Module::IsConnected(const FxString& identifier) {
    std::vector<Device> devices;
    std::string error;
    if (!Devices(devices, error)) return false;
    for (const Device& d : devices)
        if (d.rawIdentifier == identifier) return true;
    return false;
}

// --- Media items ------------------------------------------------------------------

bool ReadItem(const MediaItemRecord& record, Item& item) {
    item.item = Ref<IMediaItem>(record.item);
    item.type = record.typeBits;
    item.modifiedLocal = record.modified;
    Ref<IMediaItemProperties> props = item.item.Query<IMediaItemProperties>(FX_IF_MEDIA_ITEM_PROPERTIES);
    if (!props) return false;
    FxChar buffer[1024];
    // The path is the one property an item cannot do without; if the name cannot be read, the item
    // is still accepted.
    if (props->GetPath(buffer, 1024) != FX_OK) return false;
    item.phonePathRaw = FxString(buffer, std::char_traits<FxChar>::length(buffer));
    item.phonePath = ToUtf8(item.phonePathRaw, &item.nameValid);
    if (props->GetName(buffer, 1024) == FX_OK) item.name = ToUtf8(FxStringView(buffer), &item.nameValid);
    props->GetSize(&item.size);
    props->GetModifiedTime(&item.modifiedUtc);
    // Replaces the type taken from the record: what the item's properties say counts.
    item.type = props->GetType();
    return true;
}

// Walks the enumerator to its end and appends to `items`. When it stops early `complete` is false,
// and the items gathered until then stay in the list.
WalkResult CollectItems(IEnumMediaItem* enumerator, std::vector<Item>& items,
                        const std::function<bool()>& connected) {
    WalkResult result;
    int failuresInRow = 0;
    MediaItemRecord record;
    for (;;) {
        std::memset(&record, 0, sizeof record);
        record.size = FX_MEDIA_ITEM_RECORD_SIZE;
        const FxResult r = enumerator->Next(&record);
        if (r == FX_E_NO_MORE_ITEMS) break;
        if (r != FX_OK) {
            // A folder that cannot be listed is skipped by the module and the
            // walk goes on; at the end the same code means the phone could
            // not be reached again, which a run of failures or a check shows.
            ++result.failedListings;
            result.lastFailure = r;
            // Sixteen failures in a row end the walk without asking; before that each failure asks
            // whether the phone is still there. Fifteen failures followed by an item set the run
            // back to 0, and the walk stays complete with `failedListings` at 15.
            if (++failuresInRow >= 16 || !connected()) {
                result.complete = false;
                break;
            }
            continue;
        }
        failuresInRow = 0;
        if (!record.item) continue;
        Item item;
        if (ReadItem(record, item)) items.push_back(std::move(item));
        // Tested after the item is stored, so the item just read is not lost when the walk is
        // interrupted.
        if (Interrupted()) {
            result.complete = false;
            break;
        }
    }
    return result;
}

}  // namespace fxhost
