// The fixed list of advanced file formats a phone accepts as a sink, handed
// out one AdvancedFileFormatRecord per Next.
#pragma once

#include <cstdint>

#include "host/FxInterfaces.h"
#include "host/BaseImpl.h"

struct AdvancedFileFormatRow {
    const char16_t* extension;  // without the dot; null in the end row
    uint32_t formatType;
    uint32_t formatFlags;
};

// Three formats, then the end row.
extern const AdvancedFileFormatRow AdvancedFileFormatTable[4];

class CZUVUDEnumAdvancedFileFormats final : public CBaseImpl<IEnumAdvancedFileFormat> {
public:
    // A new enumerator with one reference, or null when memory is short.
    static CZUVUDEnumAdvancedFileFormats* Create();

    FxResult FXAPI GetCount(int32_t* count) override;
    FxResult FXAPI Next(void* record) override;
    FxResult FXAPI Reset() override;

private:
    CZUVUDEnumAdvancedFileFormats() = default;

    int32_t m_cursor = 0;
};
