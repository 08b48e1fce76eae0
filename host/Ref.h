// One reference on an interface object (of the module or of the host),
// released when the holder goes. The holder adopts the reference it is given:
// it adds none of its own, so `Ref<T>(Create())` and `Put()` for an
// out-parameter both take over a reference somebody already counted.
#pragma once

#include <cstdint>
#include <utility>

template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    // A reference of the holder's own on an object the caller keeps.
    static Ref Share(T* object) {
        if (object) object->AddRef();
        return Ref(object);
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
    // Hands the reference over to the caller, who must release it.
    [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }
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
