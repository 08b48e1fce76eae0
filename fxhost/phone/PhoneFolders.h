// Folders of the phone found by path, and one folder listed on its own: what
// send checks its target against, and what import lists again before it
// deletes a file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fxhost/phone/Host.h"

namespace fxhost {

class PhoneFolders {
public:
    explicit PhoneFolders(ISource* source) : source_(source) {}

    // A folder item met on a walk, so that it need not be looked up again.
    void Remember(const Item& folder);
    // The folder at a phone path such as "C:\Data\Images" (no trailing "\").
    // Each name is matched exactly, else by the one name that differs only in
    // case (the phones' file systems ignore case). Null and a reason when it
    // is not there, or when a folder on the way cannot be listed; the latter
    // sets `unknown`, when given: whether the folder is there is not known.
    Ref<IMediaItem> Find(const FxString& path, std::string& why, bool* unknown = nullptr);
    // The entries of one folder (not of its sub-folders) under a type filter.
    bool List(const FxString& path, uint32_t filter, std::vector<Item>& entries, std::string& why);
    // The same, each entry handed on as it comes, so that a large folder is
    // never held whole.
    bool Each(const FxString& path, uint32_t filter, const std::function<void(Item&&)>& each, std::string& why);

private:
    ISource* source_;
    std::map<FxString, Ref<IMediaItem>> known_;
};

// The entry of `name` in a listing: the exact name, else the only one that
// differs in the case of A to Z; null when there is none or several (then
// `several` names them).
const Item* MatchName(const std::vector<Item>& entries, const std::string& name, std::vector<std::string>* several);

}  // namespace fxhost
