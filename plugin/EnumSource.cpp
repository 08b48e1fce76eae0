#include "plugin/EnumSource.h"

#include <cstring>
#include <new>

#include "device/SDKWrapper.h"

CZUVUDEnumSource* CZUVUDEnumSource::Create() { return new (std::nothrow) CZUVUDEnumSource(); }

bool CZUVUDEnumSource::Fill() {
    m_records.clear();
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->GetDevices(m_records)) return false;
    m_cursor = 0;
    return true;
}

bool FXAPI CZUVUDEnumSource::QueryInterface(int32_t, void**) { return false; }

int32_t FXAPI CZUVUDEnumSource::AddRef() { return m_refCount.Add(); }

int32_t FXAPI CZUVUDEnumSource::Release() { return m_refCount.Release(this); }

FxResult FXAPI CZUVUDEnumSource::GetCount(int32_t* count) {
    if (!count) return FX_E_INVALIDARG;
    *count = static_cast<int32_t>(m_records.size());
    return FX_OK;
}

FxResult FXAPI CZUVUDEnumSource::Next(void* record) {
    // Tested before the pointer, so an exhausted enumerator answers FX_E_FAIL even for a null
    // record.
    if (m_cursor >= m_records.size()) return FX_E_FAIL;
    if (!record) return FX_E_INVALIDARG;
    // The listed form: the record without its event-only last field.
    std::memcpy(record, &m_records[m_cursor], FX_DEVICE_RECORD_LISTED_SIZE);
    ++m_cursor;
    return FX_OK;
}

FxResult FXAPI CZUVUDEnumSource::Reset() {
    m_cursor = 0;
    return FX_OK;
}
