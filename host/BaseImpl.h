// IFxBase for an object that hands out one enumerator interface and nothing
// else: QueryInterface answers no number, AddRef returns 0, and Release frees
// the object through the virtual destructor that this class adds after the
// interface's slots.
#pragma once

#include <cstdint>

#include "host/FxInterfaces.h"
#include "host/RefCount.h"

template <class Interface>
class CBaseImpl : public Interface {
public:
    CBaseImpl(const CBaseImpl&) = delete;
    CBaseImpl& operator=(const CBaseImpl&) = delete;

    bool FXAPI QueryInterface(int32_t, void**) override { return false; }

    int32_t FXAPI AddRef() override {
        m_refCount.Add();
        return 0;
    }

    int32_t FXAPI Release() override { return m_refCount.Release(this); }

    // The slot after the interface's own.
    virtual ~CBaseImpl() = default;

protected:
    CBaseImpl() = default;

private:
    RefCount m_refCount{1};
};
