// A JSON document on standard output whose one array comes first, an item
// at a time as the work goes, and whose other members come last, once they
// are known: nothing but the current item is held, whatever the phone holds.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace fxhost {

class StreamedJson {
public:
    // key: the array's name; oneLine: the whole document on one line, else
    // laid out as Session::Print lays out a document.
    StreamedJson(std::string key, bool oneLine) : key_(std::move(key)), oneLine_(oneLine) {}
    void Item(const nlohmann::json& item);
    // The other members of the document (an object), and the end.
    void Close(const nlohmann::json& tail);
    bool Started() const { return started_; }

private:
    void Open();
    std::string key_;
    bool oneLine_;
    bool opened_ = false, started_ = false;
};

}  // namespace fxhost
