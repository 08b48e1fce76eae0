// References on the objects of the module and the host: a holder that
// releases, and the reference count of the host's own objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "host/FxHost.h"

namespace fxhost {

// One reference on an object of the module (or of the host), released when
// the holder goes.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Reset(); }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // For out-parameters: the reference stored there becomes this one's.
    T** Put() {
        Reset();
        return &p_;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    template <class U>
    Ref<U> Query(int32_t number) const {
        void* out = nullptr;
        if (!p_ || !p_->QueryInterface(number, &out) || !out) return {};
        return Ref<U>(static_cast<U*>(out));
    }

private:
    T* p_ = nullptr;
};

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
