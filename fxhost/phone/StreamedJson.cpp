/*
 * Writes one JSON object to standard output in pieces, so that its array never has to be held. The
 * head goes out at the first item or at Close.
 */
#include "fxhost/phone/StreamedJson.h"

#include <cstdio>

namespace fxhost {

namespace {
std::string Dump(const nlohmann::json& j, int indent) {
    // Invalid UTF-8 is replaced; the default handler would throw.
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void StreamedJson::Open() {
    if (opened_) return;
    opened_ = true;
    const std::string head = oneLine_ ? "{\"" + key_ + "\":[" : "{\n  \"" + key_ + "\": [";
    std::fputs(head.c_str(), stdout);
}

void StreamedJson::Item(const nlohmann::json& item) {
    Open();
    std::fputs(oneLine_ ? (started_ ? "," : "") : (started_ ? ",\n    " : "\n    "), stdout);
    started_ = true;
    std::fputs(Dump(item, -1).c_str(), stdout);
}

void StreamedJson::Close(const nlohmann::json& tail) {
    // Without items the head is still due: key "a", tail {"n":0}, on one line, gives
    // {"a":[],"n":0}.
    Open();
    // The tail's members without its opening brace: they follow the array.
    const std::string rest = Dump(tail, oneLine_ ? -1 : 2).substr(1);
    std::fputs(oneLine_ ? "]," : (started_ ? "\n  ]," : "],"), stdout);
    std::fputs(rest.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace fxhost
