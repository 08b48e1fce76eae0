// The connectivity library's entry points over libgphoto2. Each needs the
// library started (but 10 and 100) and never lets an exception out.
#include "connapi/ConnApi.h"
#include "connphoto/Codes.h"
#include "connphoto/Library.h"
#include "connphoto/Text.h"

namespace {

using conngp::Lib;

// Runs body and turns any exception into kInternal, since none may cross the C boundary and
// noexcept would end the process. With needsInit set, body is not run at all unless the library is
// ready.
template <class Body>
uint32_t Call(bool needsInit, Body&& body) noexcept {
    try {
        if (needsInit && !Lib().Ready()) return conngp::kNotInitialised;
        return body();
    } catch (...) {
        return conngp::kInternal;
    }
}

}  // namespace

extern "C" {

// Skips the readiness check because this is the call that starts the library. The two further
// parameters are ignored.
uint32_t CONNAPI ConnAPI_10(uint32_t version, uint32_t, uint32_t) {
    return Call(false, [&] { return Lib().Init(version); });
}
// The wrapper makes no readiness check here, so Terminate() alone decides the answer when the
// library is not started.
uint32_t CONNAPI ConnAPI_11(uint32_t) {
    return Call(false, [&] { return Lib().Terminate(); });
}
uint32_t CONNAPI ConnAPI_100(const FxChar* typeName) {
    return Call(false, [&] {
        std::u16string name = conngp::FromFx(typeName);
        // Folds A to Z only (0x58 'X' + 32 = 0x78 'x'), so the comparison ignores ASCII case
        // whatever the locale.
        for (char16_t& c : name)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        // The value returned here is the one GetObject() accepts in request->type; 0 means the
        // type is not supported.
        return name == u"x-obex/capability" ? conngp::kTypeCapability : 0u;
    });
}
uint32_t CONNAPI ConnAPI_200(uint32_t* deviceManager) {
    return Call(true, [&] { return Lib().OpenManager(deviceManager); });
}
uint32_t CONNAPI ConnAPI_201(uint32_t deviceManager) {
    return Call(true, [&] { return Lib().CloseManager(deviceManager); });
}
uint32_t CONNAPI ConnAPI_202(uint32_t deviceManager, uint32_t* count) {
    return Call(true, [&] { return Lib().Count(deviceManager, count); });
}
uint32_t CONNAPI ConnAPI_203(uint32_t deviceManager, uint32_t* count, ConnDeviceEntry* entries) {
    return Call(true, [&] { return Lib().Entries(deviceManager, count, entries); });
}
uint32_t CONNAPI ConnAPI_205(uint32_t count, ConnDeviceEntry* entries) {
    return Call(true, [&] { return Lib().ReleaseEntries(count, entries); });
}
uint32_t CONNAPI ConnAPI_208(uint32_t deviceManager, uint32_t remove, ConnDeviceNotify routine) {
    return Call(true, [&] { return Lib().DeviceRoutine(deviceManager, remove, routine); });
}
// The unnamed pointers are ignored and nothing is written through them; only fileSystem receives a
// value.
uint32_t CONNAPI ConnAPI_300(const FxChar* identifier, uint32_t*, uint32_t* fileSystem, uint32_t*) {
    return Call(true, [&] { return Lib().OpenFileSystem(identifier, fileSystem); });
}
// Also ends the searches begun on this handle, so their own handles turn invalid.
uint32_t CONNAPI ConnAPI_301(uint32_t fileSystem) {
    return Call(true, [&] { return Lib().CloseFileSystem(fileSystem); });
}
uint32_t CONNAPI ConnAPI_302(uint32_t fileSystem, uint32_t remove, ConnFileNotify routine) {
    return Call(true, [&] { return Lib().FileRoutine(fileSystem, remove, routine); });
}
// Reads the whole folder at once; 309 and 310 then step through that result without asking the
// device again.
uint32_t CONNAPI ConnAPI_308(uint32_t fileSystem, uint32_t, uint32_t* search, const FxChar* libraryPath) {
    return Call(true, [&] { return Lib().FindBegin(fileSystem, search, libraryPath); });
}
uint32_t CONNAPI ConnAPI_309(uint32_t search, ConnFolderInfo* info) {
    return Call(true, [&] { return Lib().FindFolder(search, info); });
}
// Folders and files have separate cursors, so calls to 309 and 310 may be mixed in any order.
uint32_t CONNAPI ConnAPI_310(uint32_t search, ConnFileInfo* info) {
    return Call(true, [&] { return Lib().FindFile(search, info); });
}
uint32_t CONNAPI ConnAPI_311(uint32_t search) {
    return Call(true, [&] { return Lib().FindEnd(search); });
}
uint32_t CONNAPI ConnAPI_316(uint32_t fileSystem, const FxChar* fileName, const FxChar* folder) {
    return Call(true, [&] { return Lib().Delete(fileSystem, fileName, folder); });
}
// The direction in options decides which of sourceFolder and target is read as a device path and
// which as a PC path.
uint32_t CONNAPI ConnAPI_318(uint32_t fileSystem, uint32_t options, const FxChar* fileName, const FxChar* sourceFolder,
                             const FxChar* target) {
    return Call(true, [&] { return Lib().Copy(fileSystem, options, fileName, sourceFolder, target); });
}
// On success data receives the buffer and request its length; the buffer goes back through 326.
uint32_t CONNAPI ConnAPI_320(uint32_t fileSystem, ConnObjectRequest* request, uint8_t** data, uint32_t, void*) {
    return Call(true, [&] { return Lib().GetObject(fileSystem, request, data); });
}
// Texts and data handed out stay valid until handed back, even after 11.
uint32_t CONNAPI ConnAPI_323(ConnFileInfo* info) {
    // Only the text is released, not the structure, which is the caller's. A null info is refused
    // before its name is read.
    return Call(false, [&] { return info ? Lib().ReleaseText(info->name) : conngp::kInvalidArgument; });
}
uint32_t CONNAPI ConnAPI_324(ConnFolderInfo* info) {
    return Call(false, [&] { return info ? Lib().ReleaseText(info->name) : conngp::kInvalidArgument; });
}
// Takes the pointer that 320 stored in data. Like the two calls above, it works without a started
// library.
uint32_t CONNAPI ConnAPI_326(uint8_t* data) {
    return Call(false, [&] { return Lib().ReleaseData(data); });
}

}  // extern "C"
