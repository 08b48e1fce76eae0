// What the report's own sources share among themselves: the page's sink, its
// pieces, the JSON writer's parts and the spill records. Not for use outside
// fxhost/report.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fxhost/report/Report.h"

namespace fxhost {

// Where a page is written: kept as text, or handed to a stream in pieces so
// that the page of a large import is never held whole.
class HtmlSink {
public:
    explicit HtmlSink(std::ostream* sink = nullptr) : sink_(sink) {}
    HtmlSink& operator+=(std::string_view text) {
        text_ += text;
        if (sink_ && text_.size() >= kPiece) Flush();
        return *this;
    }
    void Flush() {
        if (!sink_) return;
        sink_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
    std::string Take() { return std::move(text_); }

private:
    static constexpr size_t kPiece = 256 * 1024;
    std::ostream* sink_;
    std::string text_;
};

namespace report_detail {

// Totals and groups (Report.cpp).
void Count(ReportTotals& t, const FileOutcome& f);
bool IsDayKey(std::string_view key);

// The page's style and script (PageStyle.cpp).
extern const char* const kStyle;
extern const char* const kScript;

// The page's pieces (PageHtml.cpp).
std::string Nonce();
std::string Isolated(std::string_view text);
std::string IsolatedPlain(std::string_view text);
void Tile(HtmlSink& out, const FileOutcome& f, std::string_view pageFolder);
extern const char* const kTableHead;
extern const char* const kTableTail;
void TableRow(std::string& row, const FileOutcome& f);
std::string ShortDuration(double seconds);
void Total(HtmlSink& out, const std::string& value, const char* label, const char* kind = "");
void StoppedNote(HtmlSink& out, const ImportRun& run, const ReportTotals& totals);

// The JSON (ReportJson.cpp).
nlohmann::json RunJson(const ImportRun& run);
void AppendFileJson(std::string& out, const FileOutcome& f);
std::string Dump(const nlohmann::json& j);

// The spill records (SpillCodec.cpp).
std::string EncodeOutcome(const FileOutcome& f);
bool DecodeOutcome(std::string_view bytes, FileOutcome& f);
std::string EncodeTile(const FileOutcome& f, std::string_view group, uint64_t id);

struct TileKey {
    std::string_view group, path;
    int64_t modified = 0;
    uint64_t id = 0;
    std::string_view record;
    bool ok = false;
};

TileKey ParseTileKey(std::string_view record);
void DecodeTile(std::string_view record, FileOutcome& f);

}  // namespace report_detail
}  // namespace fxhost
