/*
 * Keeps one process-wide list of sources behind one mutex, both built on first use, so registering
 * works whatever the order of static initialisation.
 */
#include "source/LiveSources.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/Debug.h"

namespace {

std::mutex& ListMutex() {
    static std::mutex m;
    return m;
}
std::vector<LiveSource*>& List() {
    static std::vector<LiveSource*> list;
    return list;
}

}  // namespace

void RegisterLiveSource(LiveSource* source) {
    std::lock_guard<std::mutex> lock(ListMutex());
    List().push_back(source);
}

void UnregisterLiveSource(LiveSource* source) {
    std::lock_guard<std::mutex> lock(ListMutex());
    auto& list = List();
    auto it = std::find(list.begin(), list.end(), source);
    if (it != list.end()) list.erase(it);
}

size_t LiveSourceCount() {
    std::lock_guard<std::mutex> lock(ListMutex());
    return List().size();
}

bool ReleaseLeakedSources() {
    for (;;) {
        LiveSource* source = nullptr;
        {
            std::lock_guard<std::mutex> lock(ListMutex());
            if (List().empty()) break;
            source = List().back();
            List().pop_back();
        }
        // Runs with the lock released, because a source's DestroyLeaked calls
        // UnregisterLiveSource, which takes the same non-recursive mutex. The entry is already
        // popped, so that call finds nothing to erase.
        source->DestroyLeaked();
        plat::DebugOutput(u"Leaked Source found, Cleaning up.\n");
    }
    return true;
}
