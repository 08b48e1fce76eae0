/*
 * Wraps newly created libgphoto2 objects in owning pointers and turns libgphoto2 result numbers
 * into the library's codes. A failed creation or load comes back as null, and whatever was
 * allocated before it is freed by its owner.
 */
#include "connphoto/Gphoto.h"

#include "connphoto/Codes.h"

namespace conngp::gp {

Context NewContext() { return Context(gp_context_new()); }

List NewList() {
    CameraList* list = nullptr;
    if (gp_list_new(&list) < GP_OK) return nullptr;
    return List(list);
}

std::unique_ptr<Catalog> Catalog::Load() {
    auto catalog = std::make_unique<Catalog>();
    CameraAbilitiesList* abilities = nullptr;
    GPPortInfoList* ports = nullptr;
    if (gp_abilities_list_new(&abilities) < GP_OK) return nullptr;
    // Owned from here on, so a later return of nullptr frees the list as well.
    catalog->abilities.reset(abilities);
    if (gp_port_info_list_new(&ports) < GP_OK) return nullptr;
    catalog->ports.reset(ports);
    Context context = NewContext();
    if (gp_abilities_list_load(abilities, context.get()) < GP_OK) return nullptr;
    if (gp_port_info_list_load(ports) < GP_OK) return nullptr;
    return catalog;
}

uint32_t MapResult(int result, Op op, bool gone) {
    if (result >= GP_OK) return kOk;
    // A missing device outranks the result: GP_ERROR_NO_SPACE with gone set gives kNoPhone, not
    // kNoSpace.
    if (gone) return kNoPhone;
    switch (result) {
    case GP_ERROR_FILE_NOT_FOUND:
    case GP_ERROR_DIRECTORY_NOT_FOUND:
    case GP_ERROR_PATH_NOT_ABSOLUTE: return kNotFound;
    case GP_ERROR_FILE_EXISTS: return kTargetExists;
    case GP_ERROR_DIRECTORY_EXISTS: return kTargetIsFolder;
    case GP_ERROR_NO_SPACE: return kNoSpace;
    case GP_ERROR_CANCEL: return kCancelled;
    case GP_ERROR_NO_MEMORY: return kInternal;
    case GP_ERROR_MODEL_NOT_FOUND:
    case GP_ERROR_IO_USB_FIND: return kNoPhone;
    default: break;
    }
    // The device answered but would not: for a write that is a name or
    // path it refuses, for a read a file it cannot give.
    if (op == Op::Write && (result == GP_ERROR || result == GP_ERROR_BAD_PARAMETERS ||
                            result == GP_ERROR_NOT_SUPPORTED || result == GP_ERROR_CORRUPTED_DATA))
        return kNotFound;
    // What no case above took is decided by the operation: GP_ERROR_TIMEOUT becomes kCannotRead
    // for a read, but kIoError for a write.
    if (op == Op::Read) return kCannotRead;
    return kIoError;
}

}  // namespace conngp::gp
