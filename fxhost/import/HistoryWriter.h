// The history's rows of an import written beside its copies: a batch goes to
// the database on a thread of its own while the next batch's files are
// copied, so that the transaction of one batch never holds up a copy.
//
// Threads: made, fed and finished by the import's thread (the owner). A
// worker touches the History only between the hand-over of a batch and the
// owner's next join, when the owner does not: one batch in flight at a time.
// Without a thread to be had, the owner writes the batch itself.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fxhost/history/History.h"

namespace fxhost {

class HistoryWriter {
public:
    explicit HistoryWriter(History* history) : history_(history) {}
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Keeps the file for its batch, handed over once full or old enough.
    // False, with the first error the history gave since the last call, when
    // an earlier batch could not be written.
    bool Add(HistoryFile file, std::string& error);
    // Waits for the batch in flight and gives the rest to the history, which
    // its FinishRun then writes. As Add for the error.
    bool Drain(std::string& error);

private:
    void HandOver();
    bool Join(std::string& error);
    static void Write(History* history, std::vector<HistoryFile> batch, std::string& error);

    History* history_;
    std::vector<HistoryFile> batch_;  // the owner's
    std::vector<HistoryFile> job_;    // the batch in flight: the worker's until joined
    std::chrono::steady_clock::time_point batchStart_{};
    std::string workerError_;  // the worker's, read after joining it
    std::thread worker_;
};

}  // namespace fxhost
