/*
 * Routes the module's progress calls to the sink of the calling thread. Scopes can nest, since
 * each puts back the sink it replaced; with no sink set, the copy simply goes on.
 */
#include "fxhost/phone/ProgressHook.h"

#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {
thread_local ProgressSink* t_progress = nullptr;
}

bool FXAPI ProgressCallbackFunction(ProgressInfo* info) {
    if (Interrupted()) return false;
    if (t_progress && info) return t_progress->OnProgress(info->percent);
    return true;
}

ScopedProgress::ScopedProgress(ProgressSink* sink) : previous_(t_progress) { t_progress = sink; }
ScopedProgress::~ScopedProgress() { t_progress = previous_; }

}  // namespace fxhost
