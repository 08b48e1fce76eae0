#include "media/FileTypeTable.h"

#include <cstring>

#include "host/FxHost.h"
#include "platform/Text.h"

std::vector<FileTypeEntry>& FileTypeTable() {
    static std::vector<FileTypeEntry> table(30);
    return table;
}

uint32_t SetFileTypesFrom(IFileTypeList* list) {
    if (!list) return FX_E_INVALIDARG;
    FileTypeRecord record;
    std::memset(&record, 0, sizeof(record));
    record.tag = FX_FILE_TYPE_RECORD_TAG;
    record.size = FX_FILE_TYPE_RECORD_SIZE;
    record.typeBits = FX_TYPE_NONE;

    list->Rewind();
    // The same record goes back each time, as the host left it. The table
    // changes only once the whole list is read.
    std::vector<FileTypeEntry> table;
    while (list->NextFileType(&record) == FX_OK)
        table.push_back(FileTypeEntry{plat::FromFx(record.extension, 8), record.typeBits});
    FileTypeTable() = std::move(table);
    return FX_OK;
}
