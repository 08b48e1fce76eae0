// What the user sees while files move: on a terminal two bars (the running
// file and the whole transfer, with bytes, files, rate and time left), redrawn
// at most ten times a second; otherwise plain lines only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "fxhost/phone/Host.h"

namespace fxhost {

class Console {
public:
    // `verbose` (-v): the per-file lines also on a terminal, above the bars.
    explicit Console(bool quiet, bool verbose = false);
    // A line for the user: between the bars and the output, never mixed in.
    void Line(const std::string& text);
    void Error(const std::string& text);
    // A line the user asked for by name (--itemize, --stats): printed even
    // when quiet.
    void Asked(const std::string& text);
    // A line about one file: shown unless bars stand for it, and always when
    // standard output is not a terminal (a log or a pipe wants them).
    void FileLine(const std::string& text);
    bool Bars() const { return bars_; }
    bool Quiet() const { return quiet_; }
    // Whether FileLine prints: a line not printed need not be built.
    bool FileLines() const { return !quiet_ && (verbose_ || !bars_ || !outTerminal_); }

    // The bar area: drawn below all lines, cleared before a line is written.
    void Draw(const std::string& first, const std::string& second);
    void ClearBars();

private:
    bool bars_;
    bool quiet_;
    bool verbose_;
    bool outTerminal_;
    bool drawn_ = false;
};

class TransferProgress final : public ProgressSink {
public:
    TransferProgress(Console& console, uint64_t totalFiles, uint64_t totalBytes);
    // The totals are at least these: a count made before the copies, or
    // the copies met so far when there are more than it counted.
    void AtLeast(uint64_t files, uint64_t bytes) {
        totalFiles_ = std::max(totalFiles_, files);
        totalBytes_ = std::max(totalBytes_, bytes);
    }
    // While the files are counted, before any copy: one line that says so.
    void Counting(uint64_t files);
    void StartFile(const std::string& name, uint64_t size);
    bool OnProgress(int percent) override;
    // `bytes`: the file's real size once known (the listing has 32 bits).
    void EndFile(bool counted, uint64_t bytes);
    void Finish();
    double Seconds() const;
    uint64_t BytesDone() const { return doneBytes_; }

private:
    void Draw(bool force);
    Console& console_;
    uint64_t totalFiles_, totalBytes_;
    uint64_t doneFiles_ = 0, doneBytes_ = 0;
    std::string fileName_;
    uint64_t fileSize_ = 0, fileBytes_ = 0;
    std::chrono::steady_clock::time_point start_, lastDraw_, lastCount_;
};

}  // namespace fxhost
