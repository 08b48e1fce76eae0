// The advanced file formats enumerator.
#include <gtest/gtest.h>

#include <cstring>

#include "host/Ref.h"
#include "source/AdvancedFileFormats.h"

namespace {

using EnumPtr = Ref<CZUVUDEnumAdvancedFileFormats>;

// The 0xAB fill makes a byte that Next did not write recognisable, and lets a refused call be
// checked by comparing the whole record. Tests pass another size to have the record refused.
AdvancedFileFormatRecord FreshRecord(uint32_t size = FX_ADVANCED_FORMAT_RECORD_SIZE) {
    AdvancedFileFormatRecord r;
    std::memset(&r, 0xAB, sizeof r);
    r.tag = 0x12345678;
    r.size = size;
    return r;
}

// Stops at eight units, because the loop cannot count on a terminator when the field is full.
std::u16string Extension(const AdvancedFileFormatRecord& r) {
    std::u16string out;
    for (size_t i = 0; i < 8 && r.extension[i]; ++i) out += static_cast<char16_t>(r.extension[i]);
    return out;
}

TEST(AdvancedFileFormats, YieldsTheThreeRowsThenNoMore) {
    EnumPtr e(CZUVUDEnumAdvancedFileFormats::Create());
    ASSERT_TRUE(e);
    IEnumAdvancedFileFormat* iface = e.Get();
    struct Row {
        std::u16string extension;
        uint32_t type, flags;
    };
    const Row expected[] = {{u"jpeg", 1, 0}, {u"3gp", 4, 0}, {u"mp4", 4, 0}};
    // The second round shows that Reset goes back to the first row. The count is asked for before
    // each row and again after the last, and stays 3, so it is the total and not what remains.
    for (int round = 0; round < 2; ++round) {
        for (const auto& row : expected) {
            int32_t count = -1;
            ASSERT_EQ(iface->GetCount(&count), FX_OK);
            EXPECT_EQ(count, 3);
            AdvancedFileFormatRecord r = FreshRecord();
            ASSERT_EQ(iface->Next(&r), FX_OK);
            EXPECT_EQ(Extension(r), row.extension);
            EXPECT_EQ(r.formatType, row.type);
            EXPECT_EQ(r.formatFlags, row.flags);
        }
        // The end is stable: asking again neither wraps round to jpeg nor writes to the record,
        // until Reset is called.
        for (int i = 0; i < 3; ++i) {
            AdvancedFileFormatRecord r = FreshRecord();
            const AdvancedFileFormatRecord before = r;
            EXPECT_EQ(iface->Next(&r), FX_E_NO_MORE_ITEMS);
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "nothing written at the end";
        }
        int32_t count = -1;
        EXPECT_EQ(iface->GetCount(&count), FX_OK);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(iface->Reset(), FX_OK);
    }
}

TEST(AdvancedFileFormats, NextWritesOnlyTheFieldsAndTheTerminatedExtension) {
    EnumPtr e(CZUVUDEnumAdvancedFileFormats::Create());
    AdvancedFileFormatRecord r = FreshRecord();
    ASSERT_EQ(e->Next(&r), FX_OK);
    EXPECT_EQ(r.tag, 0x12345678u);
    EXPECT_EQ(r.size, FX_ADVANCED_FORMAT_RECORD_SIZE);
    EXPECT_EQ(r.extension[4], 0);
    // The units after the terminator keep the host's bytes.
    for (size_t i = 5; i < 8; ++i) EXPECT_EQ(static_cast<uint16_t>(r.extension[i]), 0xABABu) << i;
    // Little-endian offsets: flags at 24, type at 28.
    unsigned char bytes[32];
    // Copying to raw bytes checks the layout the host reads, independent of the field names. Both
    // expected values differ from the 0xAB fill.
    std::memcpy(bytes, &r, sizeof bytes);
    EXPECT_EQ(bytes[24], 0);
    EXPECT_EQ(bytes[28], 1);
}

TEST(AdvancedFileFormats, BadArgumentsChangeNothing) {
    EnumPtr e(CZUVUDEnumAdvancedFileFormats::Create());
    EXPECT_EQ(e->GetCount(nullptr), FX_E_INVALIDARG);
    EXPECT_EQ(e->Next(nullptr), FX_E_INVALIDARG);
    // With 31 and 33 both refused, the size has to match exactly; a larger record is not accepted
    // as good enough.
    for (uint32_t size : {0u, 28u, 31u, 33u, 36u, 1068u}) {
        AdvancedFileFormatRecord r = FreshRecord(size);
        const AdvancedFileFormatRecord before = r;
        EXPECT_EQ(e->Next(&r), FX_E_INVALIDARG) << size;
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << size;
    }
    AdvancedFileFormatRecord r = FreshRecord();
    ASSERT_EQ(e->Next(&r), FX_OK);
    EXPECT_EQ(Extension(r), u"jpeg") << "the refused calls did not advance";
}

TEST(AdvancedFileFormats, QueryInterfaceAnswersNothing) {
    EnumPtr e(CZUVUDEnumAdvancedFileFormats::Create());
    for (int32_t number : {0, 1, 2, 3, 6, 7, 13, 14, 21, 24, 99, -1}) {
        // The marker must come back unchanged. This differs from the plug-in object, which writes
        // null when it refuses an interface number.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_FALSE(e->QueryInterface(number, &out)) << number;
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1234)) << number;
    }
}

}  // namespace
