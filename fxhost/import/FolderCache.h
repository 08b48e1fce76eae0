// The names in DEST's folders as an import sees them, read once per folder.
#pragma once

#include <algorithm>
#include <deque>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "fxhost/base/Paths.h"

namespace fxhost::importing {

namespace fs = std::filesystem;

// The names in each destination folder, read once per folder instead of one
// look-up per file; and the folders made so far. Partials that killed runs
// of earlier versions left beside their targets are removed as their folder
// is read (a phone file of that form is never imported). Only the folders used
// last are kept, so that memory does not grow with the phone: the files of a
// phone folder come together, and a folder come back to is read again (which
// also sees what others put there meanwhile).
class FolderCache {
public:
    explicit FolderCache(bool removeStale) : removeStale_(removeStale) {}
    bool Has(const fs::path& file) {
        fs::path::string_type name;
        const Names& names = NamesBeside(file, name);
        return names.count(name) > 0;
    }
    void Add(const fs::path& file) {
        fs::path::string_type name;
        NamesBeside(file, name).insert(std::move(name));
    }
    void Create(const fs::path& folder, std::error_code& ec) {
        ec.clear();
        if (made_.count(folder.native())) {
            lastMade_ = folder.native();
            return;
        }
        fs::create_directories(folder, ec);
        if (!ec) {
            made_.insert(folder.native());
            lastMade_ = folder.native();
        }
    }
    // Whether the folder of `file` is the one Create made (or found) last,
    // told by text, without making the folder's path: the files of one
    // folder come together.
    bool MadeLastBeside(const fs::path& file) const {
        const fs::path::string_type& text = file.native();
        const size_t n = lastMade_.size();
        return n > 0 && !IsSeparator(lastMade_.back()) && text.size() > n + 1 && IsSeparator(text[n]) &&
               text.compare(0, n, lastMade_) == 0 &&
               std::none_of(text.begin() + n + 1, text.end(), [](auto c) { return IsSeparator(c) || c == ':'; });
    }

private:
    using Names = std::unordered_set<fs::path::string_type>;
    // The names of the file's folder, and its own name. The files of one
    // folder come together: a file that is a plain name in the folder last
    // read is split by text, not by the path's parts.
    Names& NamesBeside(const fs::path& file, fs::path::string_type& name) {
        const fs::path::string_type& text = file.native();
        const size_t n = last_.size();
        if (lastNames_ && n > 0 && !IsSeparator(last_.back()) && text.size() > n + 1 &&
            text.compare(0, n, last_) == 0 && IsSeparator(text[n])) {
            name.assign(text, n + 1);
            if (std::none_of(name.begin(), name.end(), [](auto c) { return IsSeparator(c) || c == ':'; }))
                return *lastNames_;
        }
        const fs::path folder = file.parent_path();
        name = file.filename().native();
        Names& names = Read(folder);
        last_ = folder.native();
        lastNames_ = &names;
        return names;
    }
    template <class C>
    static bool IsSeparator(C c) {
        return c == '/' || c == '\\';
    }
    Names& Read(const fs::path& folder) {
        auto it = names_.find(folder.native());
        if (it != names_.end()) return it->second;
        while (order_.size() >= kKeptFolders) {
            const auto victim = names_.find(order_.front());
            if (victim != names_.end()) {
                if (&victim->second == lastNames_) {
                    lastNames_ = nullptr;
                    last_.clear();
                }
                names_.erase(victim);
            }
            order_.pop_front();
        }
        order_.push_back(folder.native());
        Names& names = names_[folder.native()];
        std::error_code ec;
        for (fs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec)) {
            if (removeStale_ && IsStalePartial(d->path())) {
                std::error_code rec;
                fs::remove(d->path(), rec);
                continue;
            }
            names.insert(d->path().filename().native());
        }
        if (!ec || ec == std::errc::no_such_file_or_directory) {
            if (fs::is_directory(folder, ec)) made_.insert(folder.native());
        }
        return names;
    }
    static constexpr size_t kKeptFolders = 16;
    bool removeStale_;
    std::unordered_map<fs::path::string_type, Names> names_;  // nodes stay put: lastNames_ stays valid
    std::deque<fs::path::string_type> order_;                 // the folders in names_, oldest first
    fs::path::string_type last_;
    Names* lastNames_ = nullptr;
    std::unordered_set<fs::path::string_type> made_;
    fs::path::string_type lastMade_;
};

}  // namespace fxhost::importing
