#include "fxhost/Import.h"

#include <cstdio>

#include "fxhost/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

ImportReport::ImportReport(Session& s, const Device& device, const fs::path& dest, const ImportOptions& o,
                           bool oneLine)
    : s_(s), device_(device), dest_(dest), o_(o), oneLine_(oneLine) {}

void ImportReport::Add(Outcome o) {
    Console& console = s_.console;
    const std::string shown = Shown(o.phonePath);
    const std::string where = o.destPath.empty() ? std::string() : PathToUtf8(o.destPath.lexically_relative(dest_));
    switch (o.status) {
    case Status::WouldCopy:
        ++wouldCopy;
        wouldCopyBytes += o.size;
        console.FileLine("would copy " + shown + " -> " + Shown(where) + " (" + HumanSize(o.size) + ")");
        break;
    case Status::Copied:
        ++copied;
        copiedBytes += o.size;
        if (o.deleted) ++deleted;
        console.FileLine("copied " + shown + " -> " + Shown(where) + " (" + HumanSize(o.size) +
                         (o.deleted ? ", deleted on the phone)" : ")"));
        break;
    case Status::Skipped:
        ++skipped;
        if (o.deleted) ++deleted;
        console.FileLine("skipped " + shown + ": " + o.reason + (o.deleted ? ", deleted on the phone" : ""));
        break;
    case Status::Kept:
        ++kept;
        if (o.alreadyThere) {
            ++skipped;
            console.Error("skipped " + shown + " (already in " + Shown(where) + "), but " + o.reason);
        } else {
            ++copied;
            copiedBytes += o.size;
            console.Error("copied " + shown + " -> " + Shown(where) + ", but " + o.reason);
        }
        break;
    case Status::Failed:
        ++failed;
        console.Error("cannot import " + shown + ": " + Shown(o.reason));
        break;
    }
    if (!s_.options.json) return;
    json f{{"phonePath", o.phonePath}, {"size", o.size}, {"status", StatusWord(o.status)}};
    if (!o.destPath.empty()) f["path"] = PathToUtf8(o.destPath);
    if (!o.reason.empty()) f["reason"] = o.reason;
    if (o.digest) f["xxh128"] = o.digest->Hex();
    const std::string modified = FormatUtcIso(o.modified);
    if (!modified.empty()) f["modified"] = modified;
    f["type"] = TypeName(o.type);
    if (o_.deleteAfter) f["deleted"] = o.deleted;
    if (!started_) std::fputs(oneLine_ ? "{\"files\":[" : "{\n  \"files\": [\n    ", stdout);
    else std::fputs(oneLine_ ? "," : ",\n    ", stdout);
    started_ = true;
    std::fputs(f.dump(-1, ' ', false, json::error_handler_t::replace).c_str(), stdout);
}

void ImportReport::Close(int exit) {
    // Nothing was streamed and no totals exist, so stdout stays empty rather than getting a
    // document without content.
    if (!s_.options.json || (!started_ && !finished_)) return;
    if (!started_) std::fputs(oneLine_ ? "{\"files\":[" : "{\n  \"files\": [", stdout);
    // Without Finish the tail has no totals, yet the open array must still be closed; the reader
    // learns from complete = false that the run broke off.
    if (!finished_) tail_["complete"] = false;
    tail_["exit"] = exit;
    // The tail is dumped as an object of its own and loses its "{", as the document is open
    // already: {"complete":false,"exit":1} becomes "complete":false,"exit":1} and follows the
    // "],". Setting "exit" first ensures that there is a member after that comma.
    const std::string rest = tail_.dump(oneLine_ ? -1 : 2, ' ', false, json::error_handler_t::replace).substr(1);
    std::fputs(oneLine_ ? "]," : (started_ ? "\n  ]," : "],"), stdout);
    std::fputs(rest.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ImportReport::Problem(const std::string& line) { s_.console.Error(line); }

void ImportReport::Finish(double seconds, bool complete, const std::string& stopped) {
    finished_ = true;
    Console& console = s_.console;
    if (o_.dryRun) {
        console.Line("Dry run: " + std::to_string(wouldCopy) + " to copy (" + HumanSize(wouldCopyBytes) + "), " +
                     std::to_string(skipped) + " already there, " + std::to_string(failed) + " refused; nothing was written");
    } else {
        std::string summary = "Imported " + std::to_string(copied) + " files (" + HumanSize(copiedBytes) + ") from " +
                              Shown(device_.name) + " into " + PathToUtf8(dest_) + ": " + std::to_string(skipped) +
                              " already there, " + std::to_string(failed) + " failed";
        if (o_.deleteAfter)
            summary += ", " + std::to_string(deleted) + " deleted on the phone, " + std::to_string(kept) + " kept there";
        if (copied > 0 && seconds > 0)
            summary += "; " + HumanDuration(seconds) + " at " +
                       HumanSize(static_cast<uint64_t>(static_cast<double>(copiedBytes) / seconds)) + "/s";
        console.Line(summary);
        if (log) console.Line("Transfer log: " + *log + (logSent ? " (also on the phone)" : ""));
    }
    if (!s_.options.json) return;
    json& report = tail_;
    report = json{{"device", {{"identifier", device_.identifier}, {"name", device_.name}}},
                  {"destination", PathToUtf8(dest_)},
                  {"dryRun", o_.dryRun},
                  {"skipped", skipped},
                  {"failed", failed},
                  {"complete", complete}};
    if (o_.dryRun) {
        report["wouldCopy"] = wouldCopy;
        report["wouldCopyBytes"] = wouldCopyBytes;
    } else {
        report["copied"] = copied;
        report["copiedBytes"] = copiedBytes;
        report["seconds"] = seconds;
        report["stopped"] = stopped.empty() ? json(nullptr) : json(stopped);
        if (o_.deleteAfter) {
            report["deleted"] = deleted;
            report["kept"] = kept;
        }
        if (log) {
            report["log"] = *log;
            report["logSent"] = logSent;
        }
    }
}

}  // namespace fxhost
