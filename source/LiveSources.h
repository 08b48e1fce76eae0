// Every source object not yet destroyed, in the order they were made. The list
// holds no references; Unload destroys whatever is still listed.
#pragma once

#include <cstddef>

class LiveSource {
public:
    // Releases everything the source holds, as its destructor would, whatever
    // its reference count. References the host still has stay harmless.
    virtual void DestroyLeaked() = 0;

protected:
    ~LiveSource() = default;
};

void RegisterLiveSource(LiveSource* source);
// Removes the first entry equal to source; none is no error.
void UnregisterLiveSource(LiveSource* source);
size_t LiveSourceCount();

// Destroys every listed source, last first, writing one line for each.
bool ReleaseLeakedSources();
