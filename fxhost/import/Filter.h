// Which phone files a command takes: phone folders, include/exclude globs on
// the phone path, a date range and a size range.
//
// The date a listing knows is the phone's file time; a photo's own EXIF date
// needs its bytes. So ls, delete and the import's plan choose by the file
// time, and the import, once a photo is copied, asks its EXIF date
// (DateWithin) before placing it: a photo taken outside the range is then not
// placed. A file with no time at all is left out by any date bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fxhost/base/Text.h"
#include "fxhost/import/Layout.h"
#include "fxhost/phone/Items.h"

namespace fxhost {

// A glob on a phone path, case-insensitive: `**` crosses folders, `*` and `?`
// do not cross `\`; "C:\DCIM\**\*.mp4" also takes "C:\DCIM\a.mp4". It starts
// with a memory ("C:\") or with `**`; a trailing `\` means the folder's files.
class PhoneGlob {
public:
    // False, with the reason, for a pattern that cannot match a phone path.
    static bool Compile(std::string_view pattern, PhoneGlob& glob, std::string& error);
    bool Matches(std::string_view phonePath) const;

private:
    enum class Kind : uint8_t { Literal, One, Star, Deep, DeepFolders };
    struct Token {
        Kind kind;
        FxChar c;
    };
    std::vector<Token> tokens_;
};

// Phone names compared as the phone compares them: case folded (ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic), in UTF-16.
FxString FoldPhoneName(std::string_view utf8);

// "2026-12-01", "2026-12-01T18:30[:05]" (also with a space), "today",
// "yesterday", "7d", "12h", "2w", against the local wall clock `now`. A day
// names its start for --since and its end for --until (`until` true), so
// both take the whole day. Nullopt, with the reason, for any other form.
std::optional<LocalDate> ParseFilterDate(std::string_view text, const LocalDate& now, bool until, std::string& error);
// "12345", "10K", "10M", "1G" (KiB, MiB, GiB; also "10MiB"), "10KB", "10MB",
// "1GB" (powers of 1000). Nullopt, with the reason, for any other form.
std::optional<uint64_t> ParseFilterSize(std::string_view text, std::string& error);

// What the command line says, unparsed.
struct FilterArgs {
    struct Rule {
        bool include;
        std::string pattern;
    };
    std::vector<Rule> rules;  // in the order given: the first that matches decides
    std::vector<std::string> folders;
    std::string since, until, minSize, maxSize;
};

class MediaFilter {
public:
    // False, with a line for the user, for any argument that is wrong.
    bool Make(const FilterArgs& args, const LocalDate& now, std::string& error);
    // Anything asked at all.
    bool Active() const { return active_; }
    bool HasDates() const { return since_ || until_; }
    // By path, size and the phone's file time.
    bool Chooses(const Item& item) const;
    bool DateWithin(const LocalDate& date) const;
    // The folders given, in the phone's form ("C:\Data\Images"), and the one
    // that holds `phonePath`; npos when none does.
    const std::vector<std::string>& Folders() const { return folders_; }
    size_t FolderOf(std::string_view phonePath) const;

private:
    bool ByRules(std::string_view phonePath) const;
    struct Rule {
        bool include;
        PhoneGlob glob;
    };
    bool active_ = false;
    std::vector<Rule> rules_;
    bool anyInclude_ = false;
    std::vector<std::string> folders_;
    std::vector<FxString> foldedFolders_;
    std::optional<LocalDate> since_, until_;  // since_ <= date < until_
    std::optional<uint64_t> minSize_, maxSize_;
};

// A phone folder as given ("C:/Data/Images/", "c:") in the phone's form;
// false, with the reason, for what is no phone path.
bool PhoneFolderArgument(std::string_view text, std::string& folder, std::string& error);

// The local wall clock now, for ParseFilterDate.
LocalDate LocalNow();

}  // namespace fxhost
