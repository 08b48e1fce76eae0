// The report's spill records: an outcome with every field of it, and a
// copied file as the sorter holds it.
#include "fxhost/report/ReportInternal.h"

namespace fxhost::report_detail {

// The outcome as a spill record, every field of it.
std::string EncodeOutcome(const FileOutcome& f) {
    RecordWriter w;
    // The texts, their lengths (a few bytes each) and three numbers.
    w.Reserve(f.phonePath.size() + f.destPath.size() + f.mediaType.size() + f.reason.size() + f.digest.size() +
              f.thumbnail.size() + f.group.size() + 7 * 4 + 3 * 10);
    w.Number(static_cast<uint64_t>(f.status)).Number(f.size).Signed(f.modified);
    w.Text(f.phonePath)
        .Text(f.destPath)
        .Text(f.mediaType)
        .Text(f.reason)
        .Text(f.digest)
        .Text(f.thumbnail)
        .Text(f.group);
    return w.Bytes();
}

bool DecodeOutcome(std::string_view bytes, FileOutcome& f) {
    RecordReader r(bytes);
    const uint64_t status = r.Number();
    f.status = status <= static_cast<uint64_t>(FileOutcome::Status::Kept) ? static_cast<FileOutcome::Status>(status)
                                                                          : FileOutcome::Status::Failed;
    f.size = r.Number();
    f.modified = r.Signed();
    f.phonePath = r.Text();
    f.destPath = r.Text();
    f.mediaType = r.Text();
    f.reason = r.Text();
    f.digest = r.Text();
    f.thumbnail = r.Text();
    f.group = r.Text();
    return r.Ok();
}

// A copied file as the sorter holds it: the sort key first (group, then the
// path or the time, then the order it came in), then what its tile shows.
std::string EncodeTile(const FileOutcome& f, std::string_view group, uint64_t id) {
    RecordWriter w;
    w.Text(group).Text(f.destPath).Signed(f.modified).Number(id);
    w.Text(f.phonePath).Text(f.mediaType).Number(f.size).Text(f.thumbnail);
    return w.Bytes();
}

TileKey ParseTileKey(std::string_view record) {
    RecordReader r(record);
    TileKey k;
    k.group = r.Text();
    k.path = r.Text();
    k.modified = r.Signed();
    k.id = r.Number();
    k.record = record;
    k.ok = r.Ok();
    return k;
}

void DecodeTile(std::string_view record, FileOutcome& f) {
    RecordReader r(record);
    r.Text();
    f.destPath = r.Text();
    f.modified = r.Signed();
    r.Number();
    f.phonePath = r.Text();
    f.mediaType = r.Text();
    f.size = r.Number();
    f.thumbnail = r.Text();
}

}  // namespace fxhost::report_detail
