/*
 * Turns the text of a photo's EXIF date tag into a LocalDate. ReadDateTaken finds the tag through
 * libexif and hands its raw bytes to ParseExifDateTime, which checks shape and ranges; without
 * FXHOST_EXIF the parser stays and the reader gives nullopt.
 */
#include "fxhost/import/ExifDate.h"

#if defined(FXHOST_EXIF)
#include <libexif/exif-data.h>

#include <memory>
#endif

namespace fxhost {

std::optional<LocalDate> ParseExifDateTime(std::string_view text) {
    // Some writers pad with spaces or end with a NUL that the count includes.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
    if (text.size() != 19) return std::nullopt;
    // A 'd' stands for a digit, and any other character must match exactly. With shape and length
    // fixed, num below can read its positions without checks of its own.
    static const char kShape[] = "dddd:dd:dd dd:dd:dd";
    for (size_t i = 0; i < 19; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    const auto num = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    LocalDate d{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
    // An all-zero date fails here on its year. Second 60 passes, as a leap second.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 ||
        d.second > 60)
        return std::nullopt;
    return d;
}

#if defined(FXHOST_EXIF)

std::optional<LocalDate> ReadDateTaken(const std::filesystem::path& file) {
    struct Unref {
        void operator()(ExifData* d) const { exif_data_unref(d); }
    };
    const std::unique_ptr<ExifData, Unref> data(exif_data_new_from_file(file.c_str()));
    if (!data) return std::nullopt;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
    if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data || entry->size == 0) return std::nullopt;
    // The size goes along because the entry's bytes need not end with a NUL.
    return ParseExifDateTime(std::string_view(reinterpret_cast<const char*>(entry->data), entry->size));
}

bool CanReadDateTaken() { return true; }

#else

std::optional<LocalDate> ReadDateTaken(const std::filesystem::path&) { return std::nullopt; }
bool CanReadDateTaken() { return false; }

#endif

}  // namespace fxhost
