/*
 * Draws two status lines on stderr and keeps them apart from the text written to stdout.
 * TransferProgress holds the counters; StartFile, OnProgress and EndFile change them and then ask
 * for a repaint, which is skipped if the last one was under 100 ms ago. Console paints the lines,
 * leaves the cursor on the upper one and notes in drawn_ that they are there, so that Line, Asked
 * and Error can wipe them before writing.
 */
#include "fxhost/phone/Progress.h"

#include <algorithm>
#include <cstdio>

#include "fxhost/base/Platform.h"

namespace fxhost {

namespace {

std::string Bar(double fraction, int width) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Adding 0.5 rounds to the nearest cell: 0.25 of 10 columns gives 3 marks. The clamp above
    // keeps both string lengths from going negative.
    const int filled = static_cast<int>(fraction * width + 0.5);
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
           "]";
}

// Cuts a UTF-8 text to at most `columns` characters, keeping its end.
std::string FitLeft(const std::string& text, size_t columns) {
    size_t chars = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    if (chars <= columns) return text + std::string(columns - chars, ' ');
    // One character more than the excess goes, to make room for the "~": 12 characters in 10
    // columns lose 3, and 9 remain behind the mark.
    size_t drop = chars - columns + 1, i = 0;
    while (drop > 0 && i < text.size()) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --drop;
    }
    return "~" + text.substr(i);
}

// 3200 as "3,200".
std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three: 12345 gets one at i
        // = 2, giving "12,345".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

Console::Console(bool quiet, bool verbose)
    : bars_(!quiet && IsTerminal(Stream::Err)),
      quiet_(quiet),
      verbose_(verbose),
      outTerminal_(IsTerminal(Stream::Out)) {}

void Console::FileLine(const std::string& text) {
    if (FileLines()) Line(text);
}

void Console::Asked(const std::string& text) {
    ClearBars();
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Console::ClearBars() {
    if (!drawn_) return;
    // Clears the upper line, steps down to clear the lower one, then moves back up, so the next
    // text starts where the bars were.
    std::fputs("\r\033[K\n\033[K\r\033[1A", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void Console::Line(const std::string& text) {
    if (quiet_) return;
    ClearBars();
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Console::Error(const std::string& text) {
    ClearBars();
    // Pending standard output goes out first, so that the error appears after the lines that
    // preceded it.
    std::fflush(stdout);
    std::fprintf(stderr, "fxhost: %s\n", text.c_str());
    std::fflush(stderr);
}

void Console::Draw(const std::string& first, const std::string& second) {
    if (!bars_) return;
    std::fprintf(stderr, "\r\033[K%s\n\033[K%s\r\033[1A", first.c_str(), second.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

TransferProgress::TransferProgress(Console& console, uint64_t totalFiles, uint64_t totalBytes)
    : console_(console), totalFiles_(totalFiles), totalBytes_(totalBytes) {
    start_ = std::chrono::steady_clock::now();
    // Set back by more than the redraw interval, so that the first Draw is not held off.
    lastDraw_ = start_ - std::chrono::seconds(1);
}

double TransferProgress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void TransferProgress::StartFile(const std::string& name, uint64_t size) {
    fileName_ = name;
    fileSize_ = size;
    fileBytes_ = 0;
    Draw(false);
}

bool TransferProgress::OnProgress(int percent) {
    // Multiplied before dividing, as whole numbers would otherwise give 0 for each percentage
    // below 100.
    fileBytes_ = fileSize_ * static_cast<uint64_t>(std::clamp(percent, 0, 100)) / 100;
    Draw(false);
    return !Interrupted();
}

void TransferProgress::EndFile(bool counted, uint64_t bytes) {
    if (counted) {
        ++doneFiles_;
        doneBytes_ += bytes;
        // A file larger than announced raises the total as well: announced as 100 bytes and ending
        // at 150, it adds 50, so the done bytes do not overtake the total. This needs fileSize_
        // before it is reset below.
        if (bytes > fileSize_) totalBytes_ += bytes - fileSize_;
    }
    fileBytes_ = 0;
    fileSize_ = 0;
    Draw(false);
}

void TransferProgress::Counting(uint64_t files) {
    if (!console_.Bars()) return;
    const auto now = std::chrono::steady_clock::now();
    // A clock of its own, so that the first bar after the count is drawn at once.
    if (files > 1 && now - lastCount_ < std::chrono::milliseconds(100)) return;
    lastCount_ = now;
    console_.Draw("counting... " + Grouped(files) + (files == 1 ? " file" : " files"), "");
}

void TransferProgress::Finish() { console_.ClearBars(); }

void TransferProgress::Draw(bool force) {
    if (!console_.Bars()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const int width = std::max(TerminalWidth(), 60);
    const int barWidth = std::clamp(width / 4, 10, 40);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const uint64_t bytes = doneBytes_ + fileBytes_;
    // No rate in the first 0.2 seconds, when the quotient would jump about; the time left then
    // stays "--:--".
    const double rate = seconds > 0.2 ? static_cast<double>(bytes) / seconds : 0.0;

    char tail[160];
    const double filePart = fileSize_ ? static_cast<double>(fileBytes_) / static_cast<double>(fileSize_) : 0.0;
    std::snprintf(tail, sizeof tail, " %3d%%  %s / %s", static_cast<int>(filePart * 100), HumanSize(fileBytes_).c_str(),
                  HumanSize(fileSize_).c_str());
    // Name, space, bar with its brackets and tail add up to width - 1, which keeps the line from
    // wrapping and upsetting the cursor moves. The name gets at least 10 columns.
    const size_t nameColumns =
        static_cast<size_t>(std::max(10, width - barWidth - 2 - static_cast<int>(std::string(tail).size()) - 2));
    const std::string first = FitLeft(fileName_, nameColumns) + " " + Bar(filePart, barWidth) + tail;

    const double total = totalBytes_ ? static_cast<double>(bytes) / static_cast<double>(totalBytes_) : 1.0;
    std::string eta = "--:--";
    // The comparison guards the unsigned subtraction, which would wrap if more bytes were done
    // than expected.
    if (rate > 0 && totalBytes_ >= bytes) eta = HumanDuration(static_cast<double>(totalBytes_ - bytes) / rate);
    char second[200];
    std::snprintf(second, sizeof second, " %3d%%  %s / %s  %s/s  ETA %s", static_cast<int>(total * 100),
                  HumanSize(bytes).c_str(), HumanSize(totalBytes_).c_str(),
                  HumanSize(static_cast<uint64_t>(rate)).c_str(), eta.c_str());
    char files[64];
    std::snprintf(files, sizeof files, "%llu/%llu files", static_cast<unsigned long long>(doneFiles_),
                  static_cast<unsigned long long>(totalFiles_));
    // Rate and time left come first, then the file count; the bar takes what
    // is left (none below 5 columns).
    const int secondColumns = static_cast<int>(std::string(second).size());
    const int filesColumns = static_cast<int>(std::string(files).size());
    // The 3 stands for two brackets and a space. At width 80, with 45 columns of figures and 10 of
    // file count, 21 are left and barWidth caps the bar at 20; `room` is then 79 - 45 - 23 = 11.
    int bar2 = std::min(barWidth, width - 1 - secondColumns - filesColumns - 3);
    if (bar2 < 5) bar2 = 0;
    const int room = std::max(0, width - 1 - secondColumns - (bar2 > 0 ? bar2 + 3 : 1));
    std::string line2 =
        FitLeft(files, static_cast<size_t>(std::min(room, std::max(filesColumns, static_cast<int>(nameColumns))))) +
        " " + (bar2 > 0 ? Bar(total, bar2) : std::string()) + second;
    if (line2.size() > static_cast<size_t>(width - 1)) line2.resize(static_cast<size_t>(width - 1));
    console_.Draw(first, line2);
}

}  // namespace fxhost
