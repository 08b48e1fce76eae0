#include "connphoto/Device.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "connphoto/Codes.h"
#include "connphoto/Text.h"

namespace conngp {

namespace {

constexpr uint64_t kEpochAs1601 = 116444736000000000ull;  // 1970-01-01 in 100 ns units since 1601

uint64_t FileTimeOf(int64_t seconds) {
    return seconds > 0 ? static_cast<uint64_t>(seconds) * 10000000ull + kEpochAs1601 : 0;
}

Storage StorageOf(const CameraStorageInformation& info) {
    Storage s;
    s.baseFolder = (info.fields & GP_STORAGEINFO_BASE) && info.basedir[0] ? info.basedir : "/";
    if (info.fields & GP_STORAGEINFO_DESCRIPTION) s.description = info.description;
    if (s.description.empty() && (info.fields & GP_STORAGEINFO_LABEL)) s.description = info.label;
    s.removable = (info.fields & GP_STORAGEINFO_STORAGETYPE) &&
                  (info.type == GP_STORAGEINFO_ST_REMOVABLE_ROM || info.type == GP_STORAGEINFO_ST_REMOVABLE_RAM);
    if ((info.fields & GP_STORAGEINFO_MAXCAPACITY) && (info.fields & GP_STORAGEINFO_FREESPACEKBYTES)) {
        s.knowsSpace = true;
        s.capacity = info.capacitykbytes * 1024;
        s.free = info.freekbytes * 1024;
    }
    return s;
}

// libgphoto2 closes the descriptor of a file it frees: it gets its own.
gp::File FileOnDuplicate(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    CameraFile* raw = nullptr;
    if (gp_file_new_from_fd(&raw, own) < GP_OK) {
        ::close(own);
        return nullptr;
    }
    return gp::File(raw);
}

}  // namespace

uint32_t Device::Open(gp::Catalog& catalog, const Found& found, std::unique_ptr<Device>& out) {
    std::unique_ptr<Device> d(new Device());
    d->found_ = found;
    d->context_ = gp::NewContext();
    if (!d->context_ || gp_camera_new(&d->camera_) < GP_OK) return kInternal;
    const int model = gp_abilities_list_lookup_model(catalog.abilities.get(), found.model.c_str());
    CameraAbilities abilities;
    if (model < GP_OK || gp_abilities_list_get_abilities(catalog.abilities.get(), model, &abilities) < GP_OK)
        return kNoPhone;
    const int port = gp_port_info_list_lookup_path(catalog.ports.get(), found.port.c_str());
    GPPortInfo info;
    if (port < GP_OK || gp_port_info_list_get_info(catalog.ports.get(), port, &info) < GP_OK) return kNoPhone;
    if (gp_camera_set_abilities(d->camera_, abilities) < GP_OK || gp_camera_set_port_info(d->camera_, info) < GP_OK)
        return kInternal;
    gp_context_set_progress_funcs(d->context_.get(), OnStart, OnUpdate, OnStop, d.get());
    gp_context_set_cancel_func(d->context_.get(), OnCancel, d.get());
    if (!d->StillThere()) return kNoPhone;
    // A device that cannot be started is, for the caller, not there.
    if (gp_camera_init(d->camera_, d->context_.get()) < GP_OK) return kNoPhone;
    d->RefreshStorages();
    out = std::move(d);
    return kOk;
}

Device::~Device() {
    if (!camera_) return;
    gp_camera_exit(camera_, context_.get());
    gp_camera_unref(camera_);
}

bool Device::StillThere() const {
    if (found_.folder.empty()) return true;
    std::error_code ec;
    return std::filesystem::is_directory(found_.folder, ec);
}

void Device::RefreshStorages() {
    CameraStorageInformation* infos = nullptr;
    int count = 0;
    std::vector<Storage> storages;
    if (gp_camera_get_storageinfo(camera_, &infos, &count, context_.get()) >= GP_OK && infos) {
        for (int i = 0; i < count; ++i) storages.push_back(StorageOf(infos[i]));
    }
    std::free(infos);
    // A device that tells nothing of its storages has one, at its top folder.
    if (storages.empty()) storages.push_back(Storage{"/", {}, false, 0, 0, false});
    storages_ = std::move(storages);
}

bool Device::FolderOf(const DevicePath& path, std::string& folder) const {
    if (path.top || path.storage >= storages_.size()) return false;
    folder = GphotoFolder(storages_[path.storage].baseFolder, path.names);
    return true;
}

uint32_t Device::ListNames(const std::string& folder, bool folders, std::vector<std::string>& names) {
    gp::List list = gp::NewList();
    if (!list) return kInternal;
    const int r = folders ? gp_camera_folder_list_folders(camera_, folder.c_str(), list.get(), context_.get())
                          : gp_camera_folder_list_files(camera_, folder.c_str(), list.get(), context_.get());
    if (r < GP_OK) return Map(r, gp::Op::Read);
    for (int i = 0; i < gp_list_count(list.get()); ++i) {
        const char* name = nullptr;
        if (gp_list_get_name(list.get(), i, &name) >= GP_OK && name) names.emplace_back(name);
    }
    return kOk;
}

uint32_t Device::List(const DevicePath& path, Listing& out) {
    out = {};
    if (path.top) {
        for (size_t i = 0; i < storages_.size() && MemoryLetter(i); ++i)
            out.folders.push_back({std::u16string{MemoryLetter(i), u':'}, 0, 0});
        return kOk;
    }
    std::string folder;
    if (!FolderOf(path, folder)) return kNotFound;
    std::vector<std::string> folders, files;
    if (const uint32_t r = ListNames(folder, true, folders)) return r;
    if (const uint32_t r = ListNames(folder, false, files)) return r;
    for (const std::string& name : folders) out.folders.push_back({FromUtf8(name), 0, 0});
    for (const std::string& name : files) {
        // A file the device cannot describe is listed all the same, so that
        // its copy fails where the caller sees it; one gone since is not.
        FileFacts facts;
        if (Facts(folder, name, facts) == kNotFound) continue;
        out.files.push_back({FromUtf8(name), FileTimeOf(facts.mtime), facts.size});
    }
    // Names a path cannot hold (a backslash) cannot be asked for: left out.
    for (auto* group : {&out.folders, &out.files}) {
        std::erase_if(*group, [](const Listed& e) { return !IsPlainName(e.name); });
        std::sort(group->begin(), group->end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    }
    return kOk;
}

uint32_t Device::Facts(const std::string& folder, const std::string& name, FileFacts& out) {
    CameraFileInfo info{};
    const int r = gp_camera_file_get_info(camera_, folder.c_str(), name.c_str(), &info, context_.get());
    if (r < GP_OK) return Map(r, gp::Op::Read);
    out.knowsSize = (info.file.fields & GP_FILE_INFO_SIZE) != 0;
    out.size = out.knowsSize ? info.file.size : 0;
    out.mtime = (info.file.fields & GP_FILE_INFO_MTIME) ? static_cast<int64_t>(info.file.mtime) : 0;
    out.readable = !(info.file.fields & GP_FILE_INFO_PERMISSIONS) || (info.file.permissions & GP_FILE_PERM_READ);
    return kOk;
}

uint32_t Device::Transfer(const std::function<int(GPContext*)>& call, const ProgressSink& progress, gp::Op op) {
    sink_ = &progress;
    target_ = 0;
    stop_ = false;
    const int r = call(context_.get());
    sink_ = nullptr;
    // A driver may end a cancelled transfer early yet answer success.
    if (stop_) return kCancelled;
    return Map(r, op);
}

uint32_t Device::Get(const std::string& folder, const std::string& name, int fd, const ProgressSink& progress) {
    gp::File file = FileOnDuplicate(fd);
    if (!file) return kInternal;
    return Transfer(
        [&](GPContext* c) {
            return gp_camera_file_get(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, file.get(), c);
        },
        progress, gp::Op::Read);
}

uint32_t Device::Put(const std::string& folder, const std::string& name, int fd, const ProgressSink& progress) {
    gp::File file = FileOnDuplicate(fd);
    if (!file) return kInternal;
    const uint32_t r = Transfer(
        [&](GPContext* c) {
            return gp_camera_folder_put_file(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, file.get(), c);
        },
        progress, gp::Op::Write);
    // Each written file keeps its descriptor in libgphoto2's cache until the
    // camera exits; it exits now and then (and starts again on the next
    // call), so that sending many files never runs out of descriptors.
    if (++puts_ >= kPutsPerSession) {
        file.reset();
        gp_camera_exit(camera_, context_.get());
        puts_ = 0;
    }
    return r;
}

uint32_t Device::Remove(const std::string& folder, const std::string& name) {
    const int r = gp_camera_file_delete(camera_, folder.c_str(), name.c_str(), context_.get());
    return Map(r, gp::Op::Other);
}

unsigned int Device::OnStart(GPContext*, float target, const char*, void* data) {
    static_cast<Device*>(data)->target_ = target;
    return 1;
}

void Device::OnUpdate(GPContext*, unsigned int, float current, void* data) {
    Device* d = static_cast<Device*>(data);
    if (!d->sink_ || d->target_ <= 0) return;
    const double fraction = std::clamp(static_cast<double>(current) / d->target_, 0.0, 1.0);
    if (!(*d->sink_)(fraction)) d->stop_ = true;
}

void Device::OnStop(GPContext*, unsigned int, void*) {}

GPContextFeedback Device::OnCancel(GPContext*, void* data) {
    const Device* d = static_cast<const Device*>(data);
    return d->sink_ && d->stop_ ? GP_CONTEXT_FEEDBACK_CANCEL : GP_CONTEXT_FEEDBACK_OK;
}

}  // namespace conngp
