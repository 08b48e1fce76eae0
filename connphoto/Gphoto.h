// libgphoto2's objects held by RAII, and its results in the library's codes.
#pragma once

#include <gphoto2/gphoto2.h>

#include <cstdint>
#include <memory>
#include <string>

namespace conngp::gp {

struct ContextFree {
    void operator()(GPContext* c) const { gp_context_unref(c); }
};
struct ListFree {
    void operator()(CameraList* l) const { gp_list_free(l); }
};
// libgphoto2 may keep a file it was handed (a written file stays in its
// cache until the camera exits): the reference is given back, not the file.
struct FileFree {
    void operator()(CameraFile* f) const { gp_file_unref(f); }
};
struct AbilitiesFree {
    void operator()(CameraAbilitiesList* l) const { gp_abilities_list_free(l); }
};
struct PortsFree {
    void operator()(GPPortInfoList* l) const { gp_port_info_list_free(l); }
};

using Context = std::unique_ptr<GPContext, ContextFree>;
using List = std::unique_ptr<CameraList, ListFree>;
using File = std::unique_ptr<CameraFile, FileFree>;
using AbilitiesList = std::unique_ptr<CameraAbilitiesList, AbilitiesFree>;
using PortList = std::unique_ptr<GPPortInfoList, PortsFree>;

Context NewContext();
List NewList();

// The camera drivers and ports libgphoto2 knows, loaded once per session of
// the library (loading the drivers takes most of the time of a first call).
struct Catalog {
    AbilitiesList abilities;
    PortList ports;
    static std::unique_ptr<Catalog> Load();
};

// What failed, for the mapping of a libgphoto2 result.
enum class Op { Read, Write, Other };
// A libgphoto2 result (negative) as a library code; gone says the device was
// found missing after the failure.
uint32_t MapResult(int result, Op op, bool gone);

}  // namespace conngp::gp
