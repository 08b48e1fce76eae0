// The claim on the request channel that every request routine holds while it
// stores arguments, waits, and reads the outputs. device/ and its tests only.
#pragma once

#include "device/SDKWrapper.h"
#include "platform/Sync.h"

// Claims the request channel for one request routine. The claim is handed to
// the SDK thread when the waiter gives up, so that a late completion frees the
// channel without signalling anyone.
class CSDKWrapper::RequestClaim {
public:
    explicit RequestClaim(CSDKWrapper& service) : service_(service) {
        if (service_.IsBusy()) return;
        service_.m_callers.fetch_add(1);
        counted_ = true;
        int expected = kFree;
        if (!service_.m_channel.compare_exchange_strong(expected, kClaimed)) {
            Uncount();
            return;
        }
        owned_ = true;
        service_.m_activeClaim.store(this);
        service_.m_claimOwner.store(plat::CurrentThreadId());
    }
    ~RequestClaim() {
        if (owned_) {
            service_.m_claimOwner.store(0);
            service_.m_activeClaim.store(nullptr);
            if (!handedOver_) service_.m_channel.store(kFree);
        }
        Uncount();
    }
    RequestClaim(const RequestClaim&) = delete;
    RequestClaim& operator=(const RequestClaim&) = delete;

    explicit operator bool() const { return owned_; }
    void HandOver() { handedOver_ = true; }

private:
    // Last touch of the service: Shutdown may destroy it once no caller counts.
    void Uncount() {
        if (counted_) service_.m_callers.fetch_sub(1);
        counted_ = false;
    }

    CSDKWrapper& service_;
    bool counted_ = false;
    bool owned_ = false;
    bool handedOver_ = false;
};
