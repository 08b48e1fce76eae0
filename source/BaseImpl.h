// IFxBase for an object that hands out one enumerator interface and nothing
// else: QueryInterface answers no number, AddRef returns 0, and Release frees
// the object through the virtual destructor that this class adds after the
// interface's slots.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/FxInterfaces.h"

template <class Interface>
class CBaseImpl : public Interface {
public:
    CBaseImpl(const CBaseImpl&) = delete;
    CBaseImpl& operator=(const CBaseImpl&) = delete;

    bool FXAPI QueryInterface(int32_t, void**) override { return false; }

    int32_t FXAPI AddRef() override {
        m_refCount.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    // A count already at 0 stays there: the decrement only happens from a
    // positive count, so a surplus Release can never free the object twice.
    int32_t FXAPI Release() override {
        int32_t count = m_refCount.load(std::memory_order_relaxed);
        do {
            if (count <= 0) return 0;
        } while (!m_refCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed));
        if (count - 1 == 0) {
            delete this;
            return 0;
        }
        return count - 1;
    }

    // The slot after the interface's own.
    virtual ~CBaseImpl() = default;

protected:
    CBaseImpl() = default;

private:
    std::atomic<int32_t> m_refCount{1};
};
