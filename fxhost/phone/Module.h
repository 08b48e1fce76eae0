// The module as a host sees it: loaded by path, reached through FxPluginMain
// and the host interfaces only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fxhost/phone/FileTypes.h"
#include "fxhost/phone/Ref.h"
#include "fxhost/base/Text.h"

namespace fxhost {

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
    // library: a connectivity library to load first, in place of the one the
    // module finds beside it (empty: that one).
    static std::unique_ptr<Module> Open(const std::filesystem::path& path, const std::filesystem::path& library,
                                        const std::vector<FileType>& types, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    IFxPlugin* Plugin() const { return plugin_.Get(); }
    ISourceManager* Manager() const { return manager_.Get(); }
    const std::filesystem::path& Path() const { return path_; }
    // The connectivity library that serves the module.
    const std::filesystem::path& Library() const { return library_; }
    // What that library is: "simulator" (beside the module), "gphoto2" (in
    // the module's folder gphoto2/) or "other".
    std::string LibraryName() const;

    // The phones connected now.
    bool Devices(std::vector<Device>& devices, std::string& error);
    // Whether a phone of that identifier is connected now.
    bool IsConnected(const FxString& identifier);

private:
    Module() = default;
    void* handle_ = nullptr;
    std::filesystem::path path_;
    std::filesystem::path library_;
    void* libraryHandle_ = nullptr;
    Ref<IFxPlugin> plugin_;
    Ref<ISourceManager> manager_;
};

}  // namespace fxhost
