// The file-type table as the module loads it, before any host sets its types.
// Its own program, so that no other test has touched the table.
#include "media/FileTypeTable.h"
#include "tests/support/TestSupport.h"

TEST(FileTypeTableAtLoad, ThirtyEmptyEntries) {
    ASSERT_EQ(FileTypeTable().size(), 30u);
    for (const auto& entry : FileTypeTable()) {
        EXPECT_TRUE(entry.extension.empty());
        EXPECT_EQ(entry.typeBits, 0u);
    }
}
