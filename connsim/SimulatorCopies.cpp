// Deleting a phone file and copying files between the phone and the PC: the
// checks of each side, then one transfer through a temporary file with
// progress, cancel and the fault plan's changes on the way.
#include "connsim/Simulator.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "connsim/Codes.h"
#include "connsim/FileIo.h"
#include "connsim/PhonePath.h"
#include "connsim/Text.h"

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif !defined(_WIN32)
#include <unistd.h>
#endif

namespace connsim {

namespace fs = std::filesystem;

namespace {

// Read-only means no write permission for the owner (the read-only attribute
// on Windows). Checked by the simulator itself, so that it also holds for a
// superuser, whom the system lets write anyway.
bool IsReadOnly(const fs::path& path) {
#if defined(_WIN32)
    // The C library's status ignores the attribute on folders.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && (st.permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
}

// The same for an entry whose status (links followed) was just taken.
bool IsReadOnly([[maybe_unused]] const fs::path& path, [[maybe_unused]] const fs::file_status& st) {
#if defined(_WIN32)
    // The attribute, which the status does not carry.
    return fs::exists(st) && IsReadOnly(path);
#else
    return fs::exists(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
}

#if defined(_WIN32)
bool IsPcSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
#endif

uint32_t WriteError(IoStatus status) {
    switch (status) {
    case IoStatus::Ok: return kOk;
    case IoStatus::NotFound: return kNotFound;
    case IoStatus::AccessDenied: return kFolderReadOnly;
    case IoStatus::NoSpace: return kNoSpace;
    case IoStatus::Exists: return kTargetExists;
    case IoStatus::IsFolder: return kTargetIsFolder;
    case IoStatus::IsLink:
    case IoStatus::Failed: break;
    }
    return kIoError;
}

// Whether the system refuses this process the making of a file in a folder
// without write permission, so that making the file answers for the folder.
// A superuser (CAP_DAC_OVERRIDE) is let write anyway, and Windows keeps the
// read-only attribute of folders for show.
bool SystemRefusesReadOnlyFolders() {
#if defined(_WIN32)
    return false;
#elif defined(__linux__)
    static const bool refuses = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0) return false;
        return (data[0].effective & (1u << CAP_DAC_OVERRIDE)) == 0;
    }();
    return refuses;
#else
    return ::geteuid() != 0;
#endif
}

// Where a copy to the PC goes, read from the target's text alone.
struct PcTarget {
    fs::path folder;     // where the file is made
    fs::path file;       // its final path
    bool named = false;  // the target's last element, with a dot, is the file's name
};

// A target that ends with a separator, or whose last element holds no dot,
// is a folder (the file keeps its name); otherwise it is the file's full name.
PcTarget SplitPcTarget(const std::u16string& target, const std::u16string& fileName) {
    PcTarget pc;
    fs::path whole = PathFromUtf16(target);
#if defined(_WIN32)
    const fs::path last = whole.filename();
    pc.named = !IsPcSeparator(target.back()) && PathToUtf16(last).find(u'.') != std::u16string::npos;
    if (pc.named) pc.folder = whole.parent_path();
#else
    // The path's own text, split at its last separator: no parse of its elements.
    const std::string& native = whole.native();
    const size_t slash = native.rfind('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    pc.named = native.find('.', from) != std::string::npos;
    if (pc.named && slash != std::string::npos) pc.folder = fs::path(native.substr(0, slash == 0 ? 1 : slash));
#endif
    if (!pc.named) {
        pc.file = whole / PathFromUtf16(fileName);
        pc.folder = std::move(whole);
        return pc;
    }
    if (pc.folder.empty()) pc.folder = ".";
    pc.file = std::move(whole);
    return pc;
}

// A copy to the PC replaces a file of its name, but neither a folder nor a
// read-only file. The name is tried first without replacing: that answers
// the common case, a free name, in the one call that gives the file its name.
uint32_t CommitOverFile(OutputFile& out, const fs::path& file) {
    const IoStatus s = out.CommitNew(file);
    if (s != IoStatus::Exists && s != IoStatus::AccessDenied && s != IoStatus::IsFolder) return WriteError(s);
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (fs::is_directory(st)) return kTargetIsFolder;
    if (IsReadOnly(file, st)) return kFileReadOnly;
    if (s != IoStatus::Exists) return WriteError(s);
    return WriteError(out.CommitReplacing(file));
}

fs::path KeepBothName(const fs::path& name, unsigned n) {
    fs::path candidate = name.stem();
    candidate += " (" + std::to_string(n) + ")";
    candidate += name.extension();
    return candidate;
}

}  // namespace

uint32_t Simulator::Delete(const CallContext& ctx, uint32_t fileSystem, const FxChar* fileName, const FxChar* folder) {
    if (!fileName || !folder) return kInvalidArgument;
    Phone phone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const uint32_t r = PhoneOf(fileSystem, phone)) return r;
        if (ctx.vanish) {
            VanishLocked(phone.identifier);
            return kNoPhone;
        }
    }
    const std::u16string name = FromFx(fileName);
    const auto path = ParseLibraryPath(FromFx(folder));
    if (!path || path->root || !IsPlainName(name)) return kNotFound;
    const fs::path root = MemoryRoot(phone.folder, path->drive);
    const auto dir = ResolveInside(root, path->names);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec)) return kNotFound;
    const auto file = ResolveChild(root, *dir, name);
    if (!file || !fs::is_regular_file(*file, ec)) return kNotFound;
    if (IsReadOnly(*dir)) return kFolderReadOnly;
    if (IsReadOnly(*file)) return kFileReadOnly;
    // A link's target stays (and links are not counted); a file's own bytes go.
    const bool link = fs::is_symlink(fs::symlink_status(*file, ec));
    const uint64_t size = link ? 0 : fs::file_size(*file, ec);
    switch (RemoveFile(*file)) {
    case IoStatus::Ok:
        if (!ec && size) AdjustUsed(phone, path->drive, -static_cast<int64_t>(size));
        return kOk;
    case IoStatus::NotFound: return kNotFound;
    case IoStatus::AccessDenied: return kFolderReadOnly;
    default: return kIoError;
    }
}

// --- Copies -----------------------------------------------------------------

bool Simulator::Notify(uint32_t fileSystem, uint32_t event, uint32_t value) {
    bool go = true;
    fileRoutines_.ForEach(fileRoutines_.Latest(), fileSystem, [&](ConnFileNotify routine) {
        const uint32_t answer = routine(event, value, 0, 0);
        if (event == kFileEventProgress && answer == kCancelAnswer) go = false;
        return go;
    });
    return go;
}

uint32_t Simulator::Copy(const CallContext& ctx, uint32_t fileSystem, uint32_t options, const FxChar* fileName,
                         const FxChar* sourceFolder, const FxChar* target) {
    if (!fileName || !sourceFolder || !target) return kInvalidArgument;
    const bool toPhone = (options & kCopyToPhone) != 0;
    if (!toPhone && !(options & kCopyToPc)) return kInvalidArgument;
    Phone phone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const uint32_t r = PhoneOf(fileSystem, phone)) return r;
    }
    if (toPhone)
        return CopyToPhone(ctx, fileSystem, phone, options, FromFx(fileName), FromFx(sourceFolder), FromFx(target));
    return CopyToPc(ctx, fileSystem, phone, FromFx(fileName), FromFx(sourceFolder), FromFx(target));
}

uint32_t Simulator::CopyToPhone(const CallContext& ctx, uint32_t fileSystem, const Phone& phone, uint32_t options,
                                const std::u16string& fileName, const std::u16string& sourceFolder,
                                const std::u16string& target) {
    if (!IsPlainName(fileName)) return kSourceNotFound;
    auto path = ParseLibraryPath(target);
    if (!path || path->root) return kNotFound;
    const fs::path root = MemoryRoot(phone.folder, path->drive);
    if (root.empty()) return kNotFound;

    // The target names a folder (the file keeps its name) or, when its last
    // element holds a dot and is no folder, the file itself.
    std::u16string name = fileName;
    std::error_code ec;
    // The folder is resolved once; a last element that may name the file is
    // looked up in it.
    std::optional<fs::path> folder;
    if (!path->trailingSeparator && !path->names.empty() && path->names.back().find(u'.') != std::u16string::npos) {
        const std::u16string last = path->names.back();
        path->names.pop_back();
        folder = ResolveInside(root, path->names);
        if (!folder) return kNotFound;
        const auto existing = ResolveChild(root, *folder, last);
        if (existing && fs::is_directory(*existing, ec))
            folder = existing;
        else
            name = last;
    } else {
        folder = ResolveInside(root, path->names);
    }
    if (!folder || !fs::is_directory(*folder, ec)) return kNotFound;
    // Names the phone's file system cannot hold are refused like every path it cannot take.
    if (IsRefusedName(name)) return kNotFound;

    std::unique_ptr<InputFile> in;
    switch (OpenInput(PathFromUtf16(sourceFolder) / PathFromUtf16(fileName), in)) {
    case IoStatus::Ok: break;
    case IoStatus::NotFound:
    case IoStatus::IsFolder: return kSourceNotFound;
    case IoStatus::AccessDenied: return kFolderReadOnly;
    default: return kIoError;
    }
    if (IsReadOnly(*folder)) return kFolderReadOnly;

    const Collision collision = (options & kKeepBoth)  ? Collision::KeepBoth
                                : (options & kReplace) ? Collision::Replace
                                                       : Collision::Fail;
    // A name differing only in case is the same name on the phone: a
    // replacement keeps the existing file's spelling.
    fs::file_status existing;
    const auto found = FindEntry(*folder, name, &existing);
    uint64_t replaced = 0;
    if (found && collision != Collision::KeepBoth) {
        if (fs::is_directory(existing)) return kTargetIsFolder;
        if (collision == Collision::Fail) return kTargetExists;
        if (IsReadOnly(*found)) return kFileReadOnly;
        if (fs::is_regular_file(existing)) replaced = fs::file_size(*found, ec);
        name = PathToUtf16(found->filename());
    }
    if (phone.quota) {
        uint64_t used = TotalUsed(phone);
        used -= std::min(used, replaced);
        if (used + in->Size() > *phone.quota) return kNoSpace;
    }
    const uint32_t r = Transfer(ctx, fileSystem, *in, *folder, *folder / PathFromUtf16(name), collision);
    if (r == kOk) AdjustUsed(phone, path->drive, static_cast<int64_t>(in->Size()) - static_cast<int64_t>(replaced));
    return r;
}

// The phone file of a copy to the PC, opened for reading; source gets its path.
uint32_t Simulator::OpenPhoneFile(const Phone& phone, const LibraryPath& path, const std::u16string& fileName,
                                  std::unique_ptr<InputFile>& in, fs::path& source) const {
    IoStatus opened = IoStatus::Failed;
    if (!phone.folder.empty()) {
        // The common case in one call: the memory folder, each folder and the
        // file spelt exactly as asked, and no link on the way.
        source = ExactPhonePath(phone.folder, path.drive, path.names, fileName);
        opened = OpenInputWithoutLinks(source, in);
    }
    if (opened != IoStatus::Ok && opened != IoStatus::AccessDenied) {
        // Names in another case, links, a lower-case memory folder: each element in turn.
        const fs::path root = MemoryRoot(phone.folder, path.drive);
        const auto sourceFolderPath = ResolveInside(root, path.names);
        if (!sourceFolderPath) return kNotFound;
        // The file itself is looked at by opening it; a link is opened only when it stays inside.
        const auto found = FindEntry(*sourceFolderPath, fileName);
        if (!found) return kNotFound;
        source = *found;
        opened = OpenInput(source, in, false);
        if (opened == IoStatus::IsLink)
            opened = LinkStaysInside(root, source) ? OpenInput(source, in) : IoStatus::NotFound;
    }
    switch (opened) {
    case IoStatus::Ok: return kOk;
    case IoStatus::NotFound:
    case IoStatus::IsFolder: return kNotFound;
    case IoStatus::AccessDenied: return kCannotRead;
    default: return kIoError;
    }
}

uint32_t Simulator::CopyToPc(const CallContext& ctx, uint32_t fileSystem, const Phone& phone,
                             const std::u16string& fileName, const std::u16string& sourceFolder,
                             const std::u16string& target) {
    const auto path = ParseLibraryPath(sourceFolder);
    if (!path || path->root || !IsPlainName(fileName)) return kNotFound;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (PlanUnreadable(*path, &fileName)) return kCannotRead;
    }
    std::unique_ptr<InputFile> in;
    fs::path source;
    if (const uint32_t r = OpenPhoneFile(phone, *path, fileName, in, source)) return r;
    if (target.empty()) return kNotFound;

    // The target's text alone decides where the file goes; what stands on
    // the disk is answered by making the file there and by naming it.
    const PcTarget pc = SplitPcTarget(target, fileName);
    const uint64_t sizeAtOpen = in->Size();
    uint32_t r = TransferToPc(ctx, fileSystem, *in, pc.folder, pc.file, &source);
    std::error_code ec;
    if ((r == kTargetIsFolder || r == kFolderReadOnly) && pc.named && fs::is_directory(pc.file, ec)) {
        // A name with a dot that is an existing folder takes the file under
        // its own name. Seldom asked for, so found only when the name is taken
        // (or its parent refused the file), and the copy is made again there.
        // A copy that was made has met the plan's faults already.
        const CallContext rest = r == kFolderReadOnly ? ctx : CallContext{};
        in.reset();
        if (const uint32_t again = OpenPhoneFile(phone, *path, fileName, in, source)) return again;
        r = TransferToPc(rest, fileSystem, *in, pc.file, pc.file / PathFromUtf16(fileName), &source);
    }
    if (ctx.resize != 0) {
        // The fault plan's resize is a change of the phone's files too.
        const uint64_t now = fs::file_size(source, ec);
        if (!ec) AdjustUsed(phone, path->drive, static_cast<int64_t>(now) - static_cast<int64_t>(sizeAtOpen));
    }
    return r;
}

uint32_t Simulator::TransferToPc(const CallContext& ctx, uint32_t fileSystem, InputFile& in, const fs::path& folder,
                                 const fs::path& file, const fs::path* phoneFile) {
    if (!SystemRefusesReadOnlyFolders()) {
        // Read-only is the simulator's own rule here, looked at before the copy.
        std::error_code ec;
        const fs::file_status st = fs::status(folder, ec);
        if (!fs::is_directory(st)) return kNotFound;
        if (IsReadOnly(folder, st)) return kFolderReadOnly;
    }
    return Transfer(ctx, fileSystem, in, folder, file, Collision::ReplaceFile, phoneFile);
}

uint32_t Simulator::Transfer(const CallContext& ctx, uint32_t fileSystem, InputFile& in, const fs::path& folder,
                             const fs::path& finalPath, Collision collision, const fs::path* phoneFile) {
    // Whatever ends the copy early takes the unfinished file with it.
    std::unique_ptr<OutputFile> out;
    if (const IoStatus s = CreateTemporary(folder, out); s != IoStatus::Ok) return WriteError(s);

    const uint64_t total = in.Size();
    const auto connected = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t code = kOk;
        return PhoneFor(fileSystem, code) != nullptr;
    };
    Notify(fileSystem, kFileEventBegin, static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu)));
    if (!Notify(fileSystem, kFileEventProgress, 0)) return kCancelled;
    if (ctx.vanish) {
        Vanish(fileSystem);
        return kNoPhone;
    }
    if (ctx.resize != 0 && phoneFile) {
        // The fault plan's file that changes while it is copied.
        std::error_code ec;
        const uint64_t size = fs::file_size(*phoneFile, ec);
        if (!ec) {
            const uint64_t by = static_cast<uint64_t>(ctx.resize < 0 ? -ctx.resize : ctx.resize);
            fs::resize_file(*phoneFile, ctx.resize > 0 ? size + by : size - std::min(size, by), ec);
        }
    }
    // The fault plan's phone that stops answering in the middle of a copy.
    if (ctx.stallMilliseconds && phoneFile)
        std::this_thread::sleep_for(std::chrono::milliseconds(ctx.stallMilliseconds));
    // Chunks of a tenth of the file, between 64 KiB and 64 MiB: progress
    // several times per file, and large enough for the kernel's fast paths.
    const uint64_t chunk = std::clamp<uint64_t>(total / 10, uint64_t{64} << 10, uint64_t{64} << 20);
    uint64_t done = 0;
    while (done < total) {
        uint64_t copied = 0;
        if (const IoStatus s = out->CopyFrom(in, std::min(chunk, total - done), copied); s != IoStatus::Ok)
            return WriteError(s);
        if (copied == 0) break;  // the file shrank meanwhile: what is there is the file
        done += copied;
        if (!connected()) return kNoPhone;
        if (done < total && !Notify(fileSystem, kFileEventProgress, static_cast<uint32_t>(done * 100 / total)))
            return kCancelled;
    }
    if (const IoStatus s = out->Finish(in.Modified()); s != IoStatus::Ok) return WriteError(s);
    if (!Notify(fileSystem, kFileEventProgress, 100)) return kCancelled;
    if (!connected()) return kNoPhone;

    return Commit(*out, folder, finalPath, collision);
}

uint32_t Simulator::Commit(OutputFile& out, const fs::path& folder, const fs::path& finalPath, Collision collision) {
    IoStatus s = IoStatus::Failed;
    switch (collision) {
    case Collision::Replace: s = out.CommitReplacing(finalPath); break;
    case Collision::ReplaceFile: return CommitOverFile(out, finalPath);
    case Collision::Fail: {
        const fs::path name = finalPath.filename();
        if (FindEntry(folder, PathToUtf16(name))) return kTargetExists;  // one in another case appeared meanwhile
        s = out.CommitNew(finalPath);
        std::error_code ec;
        if (s == IoStatus::Exists && fs::is_directory(finalPath, ec)) return kTargetIsFolder;
        break;
    }
    case Collision::KeepBoth: {
        // The first name that is free also when case is ignored.
        const fs::path name = finalPath.filename();
        s = IoStatus::Exists;
        for (unsigned n = 0; s == IoStatus::Exists && n < 10000; ++n) {
            const fs::path candidate = n == 0 ? name : KeepBothName(name, n);
            if (FindEntry(folder, PathToUtf16(candidate))) continue;
            s = out.CommitNew(folder / candidate);
        }
        break;
    }
    }
    return WriteError(s);
}

}  // namespace connsim
