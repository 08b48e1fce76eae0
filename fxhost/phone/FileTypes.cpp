/*
 * Builds the table that ties file extensions to media type bits, from built-in lists or from a
 * text file, and answers lookups in it. Entries are kept in lower case without the dot, and
 * TypeOfFile brings a file's extension into the same form before comparing. FileTypeList holds its
 * own table and gives it out one record per call, with a cursor that Rewind sets back to the
 * start.
 */
#include "fxhost/phone/FileTypes.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "fxhost/base/Text.h"

namespace fxhost {

namespace fs = std::filesystem;

std::vector<FileType> DefaultFileTypes() {
    std::vector<FileType> types;
    for (const char* e : {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "heic", "heif", "webp", "dng"})
        types.push_back({e, kTypeImage});
    for (const char* e : {"mp3", "wav", "amr", "awb", "aac", "m4a", "ogg", "oga", "opus", "flac", "wma", "mid", "midi"})
        types.push_back({e, kTypeAudio});
    for (const char* e : {"mp4", "3gp", "3g2", "m4v", "mov", "avi", "mkv", "webm", "wmv", "mpg", "mpeg"})
        types.push_back({e, kTypeVideo});
    return types;
}

bool ReadFileTypes(const fs::path& file, std::vector<FileType>& types, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read file type list " + PathToUtf8(file);
        return false;
    }
    // Entries gather here and replace `types` only after the last line has passed, so a bad line
    // leaves the caller's table as it was.
    std::vector<FileType> read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The comment is cut before the words are split: "jpg image # photos" gives two words, and
        // a line with nothing but a comment is skipped yet still counted in `number`.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string extension, type, extra;
        if (!(words >> extension)) continue;
        const std::string where = PathToUtf8(file) + " line " + std::to_string(number);
        if (!(words >> type) || (words >> extra)) {
            error = where + ": expected \"EXTENSION TYPE\"";
            return false;
        }
        if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
        extension = AsciiLower(extension);
        // The length is taken after the conversion, in the units that NextFileType copies, of
        // which it takes at most 8. A lone "." has become empty by now and is refused.
        if (extension.empty() || FromUtf8(extension).size() > 8) {
            error = where + ": an extension has 1 to 8 characters";
            return false;
        }
        uint32_t bits = 0;
        const std::string t = AsciiLower(type);
        if (t == "image" || t == "images")
            bits = kTypeImage;
        else if (t == "audio")
            bits = kTypeAudio;
        else if (t == "video" || t == "videos")
            bits = kTypeVideo;
        else {
            char* end = nullptr;
            // Base 0 takes decimal, hexadecimal and octal: "0x10" gives 16 and "010" gives 8. Zero
            // is refused below because TypeOfFile returns it for an unknown extension.
            const unsigned long n = std::strtoul(t.c_str(), &end, 0);
            if (t.empty() || *end != '\0' || n == 0 || n > 0xFFFFFFFFul) {
                error = where + ": type must be image, audio, video or a number";
                return false;
            }
            bits = static_cast<uint32_t>(n);
        }
        read.push_back({extension, bits});
    }
    types = std::move(read);
    return true;
}

uint32_t TypeOfFile(const std::vector<FileType>& types, const fs::path& file) {
    std::string ext = AsciiLower(PathToUtf8(file.extension()));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // The first match wins, so a "*" entry hides whatever follows it and belongs at the end of the
    // table.
    for (const FileType& t : types)
        if (t.extension == ext || t.extension == "*") return t.typeBits;
    return 0;
}

std::string TypeName(uint32_t bits) {
    switch (bits) {
    case kTypeImage: return "image";
    case kTypeAudio: return "audio";
    case kTypeVideo: return "video";
    case FX_TYPE_FOLDER: return "folder";
    default: return std::to_string(bits);
    }
}

Ref<FileTypeList> FileTypeList::Create(std::vector<FileType> types) {
    return Ref<FileTypeList>(new FileTypeList(std::move(types)));
}

FxResult FXAPI FileTypeList::Rewind() {
    next_ = 0;
    return FX_OK;
}

FxResult FXAPI FileTypeList::NextFileType(FileTypeRecord* record) {
    // A null record gives the same answer as the end of the list and does not move the cursor.
    if (!record || next_ >= types_.size()) return FX_E_NO_MORE_ITEMS;
    const FileType& t = types_[next_++];
    const FxString ext = FromUtf8(t.extension);
    std::memset(record->extension, 0, sizeof record->extension);
    for (size_t i = 0; i < ext.size() && i < 8; ++i) record->extension[i] = ext[i];
    record->typeBits = t.typeBits;
    return FX_OK;
}

}  // namespace fxhost
