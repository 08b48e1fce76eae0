/*
 * Turns a path into a folder item by walking down from the phone's memories, one listing per
 * level, matching one name at a time with MatchName. List and Each start with that walk and then
 * enumerate the folder it found; List is Each with a collecting callback, and ReadEach drives
 * every enumeration. Folders met on the way are kept in known_, so a later Find of the same raw
 * path is answered from the map without asking the phone again.
 */
#include "fxhost/phone/PhoneFolders.h"
#include "fxhost/base/Paths.h"

#include <cstring>
#include <functional>

namespace fxhost {

namespace {

bool ReadEach(IEnumMediaItem* e, const std::function<void(Item&&)>& each, FxResult& failure) {
    MediaItemRecord record;
    for (;;) {
        // The record is reused, so it is zeroed and its size set anew before each Next; nothing of
        // the previous entry can show through.
        std::memset(&record, 0, sizeof record);
        record.size = FX_MEDIA_ITEM_RECORD_SIZE;
        const FxResult r = e->Next(&record);
        // Running out of items is the normal end and counts as success. Any other code stops the
        // read, but the items before it have already been handed on.
        if (r == FX_E_NO_MORE_ITEMS) return true;
        if (r != FX_OK) {
            failure = r;
            return false;
        }
        // An entry without an item, or one that ReadItem refuses, is skipped and does not end the
        // listing.
        if (!record.item) continue;
        Item item;
        if (ReadItem(record, item)) each(std::move(item));
    }
}

bool ReadAll(IEnumMediaItem* e, std::vector<Item>& items, FxResult& failure) {
    return ReadEach(
        e, [&](Item&& item) { items.push_back(std::move(item)); }, failure);
}

}  // namespace

// An exact match wins even when other entries differ from it only in case. With "IMG.jpg" and
// "img.JPG" listed, "IMG.jpg" finds the first, while "Img.jpg" fits both and gives null. The
// result points into `entries`, so it lasts only while that vector is unchanged.
const Item* MatchName(const std::vector<Item>& entries, const std::string& name, std::vector<std::string>* several) {
    for (const Item& e : entries)
        if (std::string(PhoneNameOf(std::string_view(e.phonePath))) == name) return &e;
    const Item* found = nullptr;
    std::vector<std::string> names;
    for (const Item& e : entries)
        if (AsciiLower(std::string(PhoneNameOf(std::string_view(e.phonePath)))) == AsciiLower(name)) {
            found = &e;
            names.push_back(e.phonePath);
        }
    if (names.size() > 1) {
        if (several) *several = std::move(names);
        return nullptr;
    }
    return found;
}

void PhoneFolders::Remember(const Item& folder) {
    if (folder.type == FX_TYPE_FOLDER) known_.emplace(folder.phonePathRaw, folder.item);
}

Ref<IMediaItem> PhoneFolders::Find(const FxString& path, std::string& why, bool* unknown) {
    if (unknown) *unknown = false;
    if (auto it = known_.find(path); it != known_.end()) return it->second;
    // For a listing that failed: the folder may still exist, so `unknown` is set. The plain
    // returns below leave it false.
    const auto unlisted = [&](std::string reason) {
        why = std::move(reason);
        if (unknown) *unknown = true;
        return Ref<IMediaItem>();
    };
    // Down from the top, one folder at a time.
    std::vector<Item> entries;
    FxResult failure = FX_OK;
    Ref<IEnumMediaItem> top;
    if (const FxResult r = source_->EnumMediaItems(FX_TYPE_FOLDER, top.Put(), true); r != FX_OK || !top)
        return unlisted("the phone's memories cannot be listed: " + ResultWords(r));
    if (!ReadAll(top.Get(), entries, failure))
        return unlisted("the phone's memories cannot be listed: " + ResultWords(failure));
    Ref<IMediaItem> folder;
    std::string walked;
    size_t start = 0;
    // The memories' own paths are "\C:": a leading backslash changes nothing.
    std::string wanted = ToUtf8(path);
    if (!wanted.empty() && wanted[0] == '\\') wanted.erase(0, 1);
    // For "C:\Data\Images" the rounds take "C:", "Data" and "Images", with `start` at 0, 3 and 8.
    // The last finds no separator and leaves the loop before the folder's children are listed.
    for (;;) {
        const size_t sep = wanted.find('\\', start);
        const std::string name = wanted.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        std::vector<std::string> several;
        std::vector<Item> folders;
        // Files are left out so that a file of a similar name cannot make the folder ambiguous.
        for (const Item& e : entries)
            if (e.type == FX_TYPE_FOLDER) folders.push_back(e);
        const Item* hit = MatchName(folders, name, &several);
        const std::string here = walked.empty() ? name : walked + "\\" + name;
        // Reached by an empty path and by a doubled or trailing separator.
        if (name.empty()) {
            why = "the phone has no folder " + wanted;
            return {};
        }
        if (!several.empty()) {
            why = "several folders match " + here + " when case is ignored";
            return {};
        }
        if (!hit) {
            // Is it there as a file?
            const Item* file = MatchName(entries, name, nullptr);
            why = file ? here + " is a file, not a folder" : "the phone has no folder " + here;
            return {};
        }
        folder = hit->item;
        walked = walked.empty() ? std::string(PhoneNameOf(std::string_view(hit->phonePath)))
                                : walked + "\\" + std::string(PhoneNameOf(std::string_view(hit->phonePath)));
        known_.emplace(hit->phonePathRaw, folder);
        if (sep == std::string::npos) break;
        start = sep + 1;
        entries.clear();
        Ref<IEnumMediaItem> e;
        if (const FxResult r = folder->EnumChildren(FX_TYPE_FOLDER | kTypeAnyKnown, e.Put(), true); r != FX_OK || !e)
            return unlisted("the phone folder " + walked + " cannot be listed: " + ResultWords(r));
        if (!ReadAll(e.Get(), entries, failure))
            return unlisted("the phone folder " + walked + " cannot be listed: " + ResultWords(failure));
    }
    return folder;
}

bool PhoneFolders::List(const FxString& path, uint32_t filter, std::vector<Item>& entries, std::string& why) {
    return Each(
        path, filter, [&](Item&& item) { entries.push_back(std::move(item)); }, why);
}

bool PhoneFolders::Each(const FxString& path, uint32_t filter, const std::function<void(Item&&)>& each,
                        std::string& why) {
    Ref<IMediaItem> folder = Find(path, why);
    if (!folder) return false;
    Ref<IEnumMediaItem> e;
    if (const FxResult r = folder->EnumChildren(filter, e.Put(), true); r != FX_OK || !e) {
        why = "the phone folder " + ToUtf8(path) + " cannot be listed again: " + ResultWords(r);
        return false;
    }
    FxResult failure = FX_OK;
    // `each` may already have received entries when this fails, so false can mean a partial
    // listing.
    if (!ReadEach(e.Get(), each, failure)) {
        why = "the phone folder " + ToUtf8(path) + " cannot be listed again: " + ResultWords(failure);
        return false;
    }
    return true;
}

}  // namespace fxhost
