// CZUVUDEnumSource: the connected phones as one snapshot, taken when the
// enumerator is filled. One host thread at a time; the count is the module's
// shared one all the same.
#pragma once

#include <vector>

#include "host/FxHost.h"
#include "host/RefCount.h"

class CZUVUDEnumSource final : public IEnumSource {
public:
    static CZUVUDEnumSource* Create();

    // Takes the snapshot from the device service.
    bool Fill();

    bool FXAPI QueryInterface(int32_t number, void** out) override;
    int32_t FXAPI AddRef() override;
    int32_t FXAPI Release() override;
    FxResult FXAPI GetCount(int32_t* count) override;
    FxResult FXAPI Next(void* record) override;
    FxResult FXAPI Reset() override;

private:
    CZUVUDEnumSource() = default;
    ~CZUVUDEnumSource() = default;
    friend class RefCount;  // the last Release deletes through it

    std::vector<DeviceRecord> m_records;
    size_t m_cursor = 0;
    RefCount m_refCount{1};
};
