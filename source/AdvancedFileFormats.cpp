#include "source/AdvancedFileFormats.h"

#include <new>

#include "host/FxRecords.h"

const AdvancedFileFormatRow AdvancedFileFormatTable[4] = {
    {u"jpeg", 1, 0},
    {u"3gp", 4, 0},
    {u"mp4", 4, 0},
    {nullptr, 0, 0},
};

CZUVUDEnumAdvancedFileFormats* CZUVUDEnumAdvancedFileFormats::Create() {
    return new (std::nothrow) CZUVUDEnumAdvancedFileFormats();
}

FxResult FXAPI CZUVUDEnumAdvancedFileFormats::GetCount(int32_t* count) {
    if (!count) return FX_E_INVALIDARG;
    int32_t rows = 0;
    while (AdvancedFileFormatTable[rows].extension) ++rows;
    *count = rows;
    return FX_OK;
}

FxResult FXAPI CZUVUDEnumAdvancedFileFormats::Next(void* record) {
    auto* out = static_cast<AdvancedFileFormatRecord*>(record);
    if (!out || out->size != FX_ADVANCED_FORMAT_RECORD_SIZE) return FX_E_INVALIDARG;
    const AdvancedFileFormatRow& row = AdvancedFileFormatTable[m_cursor];
    if (!row.extension) return FX_E_NO_MORE_ITEMS;
    // The terminator ends the copy; the units after it stay as the host left them.
    constexpr size_t capacity = sizeof(out->extension) / sizeof(out->extension[0]);
    size_t i = 0;
    for (; row.extension[i] != u'\0' && i + 1 < capacity; ++i)
        out->extension[i] = static_cast<FxChar>(row.extension[i]);
    out->extension[i] = 0;
    out->formatType = row.formatType;
    out->formatFlags = row.formatFlags;
    ++m_cursor;
    return FX_OK;
}

FxResult FXAPI CZUVUDEnumAdvancedFileFormats::Reset() {
    m_cursor = 0;
    return FX_OK;
}
