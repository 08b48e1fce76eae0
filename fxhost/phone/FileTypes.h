// The file type table fxhost hands to the module: extensions and their media
// type bits, built in or read from a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fxhost/phone/Ref.h"

namespace fxhost {

struct FileType {
    std::string extension;  // lower case, without the dot; "*" for every file
    uint32_t typeBits = 0;
};

constexpr uint32_t kTypeImage = 1;
constexpr uint32_t kTypeAudio = 2;
constexpr uint32_t kTypeVideo = 4;
constexpr uint32_t kTypeAnyKnown = 8;

std::vector<FileType> DefaultFileTypes();
// Lines "EXTENSION TYPE", TYPE one of image, audio, video or a number; "#"
// starts a comment. False and a reason naming the line on a bad file.
bool ReadFileTypes(const std::filesystem::path& file, std::vector<FileType>& types, std::string& error);
// Bits of a PC file by its extension; 0 when the table does not know it.
uint32_t TypeOfFile(const std::vector<FileType>& types, const std::filesystem::path& file);
std::string TypeName(uint32_t bits);

class FileTypeList final : public HostObject<IFileTypeList> {
public:
    static Ref<FileTypeList> Create(std::vector<FileType> types);
    FxResult FXAPI Rewind() override;
    FxResult FXAPI FileTypeReserved4() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI FileTypeReserved5() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI FileTypeReserved6() override { return FX_E_NOTSUPPORTED; }
    FxResult FXAPI NextFileType(FileTypeRecord* record) override;

private:
    explicit FileTypeList(std::vector<FileType> types) : types_(std::move(types)) {}
    std::vector<FileType> types_;
    size_t next_ = 0;
};

}  // namespace fxhost
