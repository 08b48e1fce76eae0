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

bool IsPcSeparator(char16_t c) {
#if defined(_WIN32)
    return c == u'\\' || c == u'/';
#else
    return c == u'/';
#endif
}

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
    const uint32_t r = Transfer(ctx, fileSystem, *in, *folder, PathFromUtf16(name), collision);
    if (r == kOk) AdjustUsed(phone, path->drive, static_cast<int64_t>(in->Size()) - static_cast<int64_t>(replaced));
    return r;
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
    IoStatus opened = IoStatus::Failed;
    if (!phone.folder.empty()) {
        // The common case in one call: the memory folder, each folder and the
        // file spelt exactly as asked, and no link on the way.
        source = phone.folder / std::string(1, path->drive);
        for (const auto& name : path->names) source /= PathFromUtf16(name);
        source /= PathFromUtf16(fileName);
        opened = OpenInputWithoutLinks(source, in);
    }
    if (opened != IoStatus::Ok && opened != IoStatus::AccessDenied) {
        // Names in another case, links, a lower-case memory folder: each element in turn.
        const fs::path root = MemoryRoot(phone.folder, path->drive);
        const auto sourceFolderPath = ResolveInside(root, path->names);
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
    case IoStatus::Ok: break;
    case IoStatus::NotFound:
    case IoStatus::IsFolder: return kNotFound;
    case IoStatus::AccessDenied: return kCannotRead;
    default: return kIoError;
    }

    if (target.empty()) return kNotFound;
    const fs::path targetPath = PathFromUtf16(target);
    // Each entry is looked at once; a target that names the file is also the final path.
    std::error_code ec;
    const fs::file_status targetStatus = fs::status(targetPath, ec);
    const bool toFolder = fs::is_directory(targetStatus) || IsPcSeparator(target.back()) ||
                          PathToUtf16(targetPath.filename()).find(u'.') == std::u16string::npos;
    fs::path folder = toFolder ? targetPath : targetPath.parent_path();
    if (folder.empty()) folder = ".";
    const fs::path name = toFolder ? PathFromUtf16(fileName) : targetPath.filename();
    const fs::file_status folderStatus = toFolder ? targetStatus : fs::status(folder, ec);
    if (!fs::is_directory(folderStatus)) return kNotFound;
    if (IsReadOnly(folder, folderStatus)) return kFolderReadOnly;
    const fs::path finalPath = folder / name;
    const fs::file_status finalStatus = toFolder ? fs::status(finalPath, ec) : targetStatus;
    if (fs::is_directory(finalStatus)) return kTargetIsFolder;
    if (IsReadOnly(finalPath, finalStatus)) return kFileReadOnly;
    const uint64_t sizeAtOpen = in->Size();
    const uint32_t r = Transfer(ctx, fileSystem, *in, folder, name, Collision::Replace, &source);
    if (ctx.resize != 0) {
        // The fault plan's resize is a change of the phone's files too.
        const uint64_t now = fs::file_size(source, ec);
        if (!ec) AdjustUsed(phone, path->drive, static_cast<int64_t>(now) - static_cast<int64_t>(sizeAtOpen));
    }
    return r;
}

uint32_t Simulator::Transfer(const CallContext& ctx, uint32_t fileSystem, InputFile& in, const fs::path& folder,
                             const fs::path& name, Collision collision, const fs::path* phoneFile) {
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

    const fs::path finalPath = folder / name;
    IoStatus s = IoStatus::Failed;
    switch (collision) {
    case Collision::Replace: s = out->CommitReplacing(finalPath); break;
    case Collision::Fail: {
        if (FindEntry(folder, PathToUtf16(name))) return kTargetExists;  // one in another case appeared meanwhile
        s = out->CommitNew(finalPath);
        std::error_code ec;
        if (s == IoStatus::Exists && fs::is_directory(finalPath, ec)) return kTargetIsFolder;
        break;
    }
    case Collision::KeepBoth:
        // The first name that is free also when case is ignored.
        s = IoStatus::Exists;
        for (unsigned n = 0; s == IoStatus::Exists && n < 10000; ++n) {
            const fs::path candidate = n == 0 ? name : KeepBothName(name, n);
            if (FindEntry(folder, PathToUtf16(candidate))) continue;
            s = out->CommitNew(folder / candidate);
        }
        break;
    }
    return WriteError(s);
}

}  // namespace connsim
