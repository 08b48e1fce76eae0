/*
 * Loads the plug-in module, starts its source manager and lists the connected phones through it.
 * Open returns an object only when each step has succeeded; otherwise it gives a reason and the
 * partly built Module is destroyed on return. Devices and IsConnected ask the manager afresh on
 * each call and keep no list between calls.
 */
#include "fxhost/phone/Module.h"

#include <cstring>

#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;

std::unique_ptr<Module> Module::Open(const fs::path& path, const fs::path& library, const std::vector<FileType>& types,
                                     std::string& error) {
    // Owned from the start, so each early return below runs the destructor, which is why that
    // checks plugin_ before unloading.
    std::unique_ptr<Module> m(new Module());
    m->path_ = path;
    std::string why;
    // A library loaded first under the name the module needs is the one the
    // loader gives the module.
    if (!library.empty() && !(m->libraryHandle_ = LoadSharedModule(library, why))) {
        error = "cannot load the connectivity library " + PathToUtf8(library) + ": " + why;
        return nullptr;
    }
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
    if (!entry(m->plugin_.Put()) || !m->plugin_) {
        error = "the module's " FX_PLUGIN_ENTRY_NAME " returned no plug-in object";
        return nullptr;
    }
    if (!m->plugin_->Load()) {
        error = "the module cannot load the connectivity library (ConnAPI.dll / libConnAPI.so)";
        return nullptr;
    }
    // Asked only after Load, the step in which the module loads the connectivity library.
    m->library_ = ConnectivityLibraryOf(m->handle_);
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

Module::~Module() {
    // The manager was obtained from the plug-in, so it is released before Unload; the plug-in's
    // own reference goes last because Unload is called through it.
    manager_.Reset();
    if (plugin_) plugin_->Unload();
    plugin_.Reset();
    // The module stays mapped: threads of the connectivity library may still
    // be winding down, and the process ends soon anyway.
}

std::string Module::LibraryName() const {
    std::error_code ec;
    if (library_.parent_path().filename() == "gphoto2") return "gphoto2";
    // The module path is resolved before the folders are compared. A library in the module's own
    // folder gives "simulator"; a path that cannot be resolved gives "other".
    const fs::path moduleFolder = fs::canonical(path_, ec).parent_path();
    return !ec && library_.parent_path() == moduleFolder ? "simulator" : "other";
}

bool Module::Devices(std::vector<Device>& devices, std::string& error) {
    Ref<IEnumSource> sources;
    if (const FxResult r = manager_->EnumSources(sources.Put()); r != FX_OK || !sources) {
        error = "cannot list the connected phones: " + ResultWords(r);
        return false;
    }
    // Cleared only once the enumerator is there, so a failed call leaves the caller's list
    // unchanged.
    devices.clear();
    DeviceRecord record;
    for (;;) {
        std::memset(&record, 0, sizeof record);
        record.size = FX_DEVICE_RECORD_LISTED_SIZE;
        if (sources->Next(&record) != FX_OK) break;
        Device d;
        // The identifier is also kept unconverted, because IsConnected compares that form and not
        // the UTF-8 text.
        d.rawIdentifier = FxString(record.identifier, std::char_traits<FxChar>::length(record.identifier));
        d.identifier = ToUtf8(record.identifier, 260);
        d.name = ToUtf8(record.name, 260);
        d.description = ToUtf8(record.description, 1024);
        d.manufacturer = ToUtf8(record.manufacturer, 260);
        devices.push_back(std::move(d));
    }
    return true;
}

bool Module::IsConnected(const FxString& identifier) {
    std::vector<Device> devices;
    std::string error;
    // A listing that fails counts as not connected, so a walk that asks after a failure ends
    // there.
    if (!Devices(devices, error)) return false;
    for (const Device& d : devices)
        if (d.rawIdentifier == identifier) return true;
    return false;
}

}  // namespace fxhost
