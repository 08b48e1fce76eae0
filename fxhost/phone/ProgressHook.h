// The progress callback handed to the module, forwarding to a sink of the
// calling thread.
#pragma once

#include "host/FxHost.h"

namespace fxhost {

// What the progress callback reports to; one per copy, on the copying thread.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // percent of the running file; false asks to cancel.
    virtual bool OnProgress(int percent) = 0;
};

// The callback handed to the module: a plain function that forwards to the
// sink set for the calling thread. It answers false once Ctrl-C was pressed.
bool FXAPI ProgressCallbackFunction(ProgressInfo* info);

class ScopedProgress {
public:
    explicit ScopedProgress(ProgressSink* sink);
    ~ScopedProgress();
    ScopedProgress(const ScopedProgress&) = delete;
    ScopedProgress& operator=(const ScopedProgress&) = delete;

private:
    ProgressSink* previous_;
};

}  // namespace fxhost
