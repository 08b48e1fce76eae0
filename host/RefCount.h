// The count behind AddRef and Release of the module's host-facing objects.
// Add answers the new count; the module's AddRef answers 0 for most objects
// and this count for the plug-in object and its source enumerator. Release
// answers the count left. A count already at 0 stays
// there: the decrement only happens from a positive count, so a surplus
// Release can never free an object twice.
#pragma once

#include <atomic>
#include <cstdint>

class RefCount {
public:
    explicit RefCount(int32_t initial) : m_count(initial) {}
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;

    int32_t Add() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Drops one reference; `last` tells whether it was the final one.
    int32_t Drop(bool& last) {
        last = false;
        int32_t count = m_count.load(std::memory_order_relaxed);
        do {
            if (count <= 0) return 0;
        } while (
            !m_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
        last = count == 1;
        return count - 1;
    }

    // The whole of a Release for the object that holds this count: drops one
    // reference and deletes the object after the last. The object's class
    // befriends RefCount when its destructor is private.
    template <class Owner>
    int32_t Release(Owner* owner) {
        bool last = false;
        const int32_t left = Drop(last);
        if (last) delete owner;  // this count goes with it: nothing of it is read after
        return left;
    }

private:
    std::atomic<int32_t> m_count;
};
