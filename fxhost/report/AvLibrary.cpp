#include "fxhost/report/AvLibrary.h"

#include <dlfcn.h>

#include <memory>

namespace fxhost::av {

namespace {

#define FXHOST_AV_TEXT(x) #x
#define FXHOST_AV_SONAME(lib, major) "lib" lib ".so." FXHOST_AV_TEXT(major)

struct Closer {
    void operator()(void* handle) const { dlclose(handle); }
};
using Handle = std::unique_ptr<void, Closer>;

// The libraries of the headers this was built with, by their sonames: another
// major version has other layouts. Never unmapped (RTLD_NODELETE): what they
// set up at their load stays reachable to the end of the process, as it did
// when they were linked, and no code of theirs goes while a thread of theirs
// may still run at exit.
struct Loaded {
    Handle util{dlopen(FXHOST_AV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)};
    Handle codec{dlopen(FXHOST_AV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)};
    Handle format{
        dlopen(FXHOST_AV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)};
    Handle scale{dlopen(FXHOST_AV_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)};
    Library functions;
    bool complete = false;

    Loaded() {
        if (!util || !codec || !format || !scale) return;
        bool all = true;
#define FXHOST_AV_FIND(lib, name)                                                         \
    functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(lib.get(), #name)); \
    all = all && functions.name;
        FXHOST_AV_FUNCTIONS(FXHOST_AV_FIND)
#undef FXHOST_AV_FIND
        complete = all;
    }
};

}  // namespace

const Library* Load() {
    static const Loaded loaded;
    return loaded.complete ? &loaded.functions : nullptr;
}

}  // namespace fxhost::av
