// References on the objects of the module and the host: the shared holder,
// and the reference count of the host's own objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "host/FxHost.h"
#include "host/Ref.h"

namespace fxhost {

// The holder of one reference is the one every layer uses.
using ::Ref;

// Reference counting for the host's own objects.
template <class Interface>
class HostObject : public Interface {
public:
    bool FXAPI QueryInterface(int32_t number, void** out) override {
        if (!out) return false;
        if (number != FX_IF_ROOT) {
            *out = nullptr;
            return false;
        }
        AddRef();
        *out = static_cast<Interface*>(this);
        return true;
    }
    int32_t FXAPI AddRef() override { return count_.fetch_add(1) + 1; }
    int32_t FXAPI Release() override {
        const int32_t left = count_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    HostObject() = default;
    virtual ~HostObject() = default;

private:
    std::atomic<int32_t> count_{1};
};

}  // namespace fxhost
