// history: the imports fxhost remembers.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "fxhost/cli/Command.h"
#include "fxhost/import/ImportOptions.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An empty text from FormatLocalTime becomes a dash, so a line of the listing never has a gap
// where the time belongs.
std::string LocalStamp(int64_t seconds) {
    const std::string text = FormatLocalTime(seconds, "%Y-%m-%d %H:%M");
    return text.empty() ? "-" : text;
}

// Text from the phone shown on a terminal: control characters escaped, so
// that none reaches it.
std::string EscapeForTerminal(const std::string& text) {
    std::string out;
    // Taken as unsigned, since with a signed char the bytes of UTF-8 text from 0x80 up would be
    // negative, fall below 0x20 and be escaped. An escape character, 0x1B, comes out as the four
    // characters \x1B.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Up to 18 digits, because the largest such number, 999999999999999999, still fits the 64 bits of
// std::stoll. The callers convert without catching an exception and rely on this test.
bool IsRunNumber(const std::string& text) {
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A phone is named as --device names it: its identifier, in any case when
// only one matches so, or the name it had in a run. `phone` becomes its
// identifier; a name the history does not know stays as it is.
int ResolvePhone(Session& s, History* history, const std::string& which, std::string& phone) {
    phone = which;
    std::vector<HistoryRun> runs;
    std::string error;
    // Nothing to look up without a history or a name, and a run number is passed on as it is. In
    // each case `phone` already equals `which`.
    if (!history || which.empty() || IsRunNumber(which)) return kExitOk;
    if (!history->Runs({}, runs, error)) return s.Fail(kExitFailure, error);
    std::vector<std::string> byCase, byName;
    // A phone has one entry per run in `runs`. Adding its identifier once keeps a phone with five
    // runs from looking like five phones.
    const auto add = [](std::vector<std::string>& to, const std::string& id) {
        if (std::find(to.begin(), to.end(), id) == to.end()) to.push_back(id);
    };
    for (const HistoryRun& r : runs) {
        // An exact identifier settles it at once, whatever else matched by case or name in the
        // runs before it.
        if (r.phone == which) return kExitOk;
        if (AsciiLower(r.phone) == AsciiLower(which)) add(byCase, r.phone);
        if (r.phoneName == which) add(byName, r.phone);
    }
    // A single identifier that differs only in case goes before names. With none or several of
    // them, the names decide. If neither finds a phone, `phone` stays as typed and no error is
    // given here.
    const std::vector<std::string>& found = byCase.size() == 1 ? byCase : byName;
    if (found.size() == 1) phone = found.front();
    if (found.size() <= 1) return kExitOk;
    std::string ids;
    for (const std::string& id : found) ids += (ids.empty() ? "" : ", ") + EscapeForTerminal(id);
    return s.Fail(kExitNoDevice, "the history has " + std::to_string(found.size()) + " phones named \"" +
                                     EscapeForTerminal(which) + "\" (" + ids + "): name one by its identifier");
}

int Forget(Session& s, History* history, const std::string& which) {
    std::string error;
    // An empty name is refused, so that a bare --forget cannot be taken to mean the whole history.
    if (which.empty()) return s.Fail(kExitUsage, "--forget needs a phone (identifier or name) or a run number");
    int64_t removed = 0;
    bool ok = false;
    // A null history means that none exists yet. `ok` stays false, and the message below gives
    // that reason.
    if (!history) {
        error = "there is no import history yet";
    } else if (IsRunNumber(which)) {
        ok = history->ForgetRun(std::stoll(which), removed, error);
    } else {
        ok = history->ForgetPhone(which, removed, error);
    }
    if (!ok) return s.Fail(kExitFailure, "nothing forgotten: " + error);
    if (s.options.json)
        s.Print(json{{"forgotten", which}, {"files", removed}});
    else
        s.console.Line("Forgot " + std::to_string(removed) + " files of " +
                       (IsRunNumber(which) ? "run " + which : "the phone " + which) + "; they will be imported again");
    return kExitOk;
}

// One run: its files.
int ShowRun(Session& s, History* history, const std::string& which) {
    std::string error;
    std::vector<HistoryFile> files;
    std::vector<HistoryRun> runs;
    // `which` has passed IsRunNumber in RunHistory, so std::stoll cannot throw. Without a history
    // both lists stay empty, and the lookup below reports that there is no such run.
    if (history && (!history->Runs({}, runs, error) || !history->Files(std::stoll(which), files, error)))
        return s.Fail(kExitFailure, error);
    const HistoryRun* run = nullptr;
    for (const HistoryRun& r : runs)
        if (r.id == std::stoll(which)) run = &r;
    // The file list alone could not tell an unknown run from one that imported no files, so the
    // run itself is looked up.
    if (!run) return s.Fail(kExitFailure, "the import history has no run " + which);
    if (s.options.json) {
        json list = json::array();
        for (const HistoryFile& f : files)
            list.push_back({{"phonePath", f.phonePath},
                            {"size", f.size},
                            {"digest", f.digest.Hex()},
                            {"path", f.destPath},
                            {"imported", f.imported}});
        s.Print(json{{"run", run->id}, {"phone", run->phone}, {"files", std::move(list)}});
        return kExitOk;
    }
    s.console.Line("Run " + which + ": " + run->phoneName + " (" + run->phone + ") into " + run->dest + ", " +
                   LocalStamp(run->started));
    for (const HistoryFile& f : files)
        s.console.Line("  " + EscapeForTerminal(f.phonePath) + " -> " + EscapeForTerminal(f.destPath));
    return kExitOk;
}

// Runs, newest first; of one phone when named.
int ShowRuns(Session& s, History* history, const std::string& which) {
    std::string error;
    std::vector<HistoryRun> runs;
    // An empty `which` asks for the runs of all phones. A null history is treated as one without
    // runs and is no error.
    if (history && !history->Runs(which, runs, error)) return s.Fail(kExitFailure, error);
    if (s.options.json) {
        json list = json::array();
        for (const HistoryRun& r : runs)
            list.push_back({{"run", r.id},
                            {"phone", r.phone},
                            {"name", r.phoneName},
                            {"destination", r.dest},
                            {"started", r.started},
                            {"finished", r.finished == 0 ? json(nullptr) : json(r.finished)},
                            {"files", r.files},
                            {"bytes", r.bytes}});
        s.Print(
            json{{"history", history ? json(PathToUtf8(history->File())) : json(nullptr)}, {"runs", std::move(list)}});
        return kExitOk;
    }
    if (runs.empty()) {
        s.console.Line(which.empty() ? "No imports in the history yet."
                                     : "No imports of " + which + " in the history.");
        return kExitOk;
    }
    // Per phone, newest run first.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const HistoryRun& a, const HistoryRun& b) { return a.phone < b.phone; });
    std::string phone;
    // Makes sure the first run gets a heading even if its phone is an empty string, which would
    // equal the initial `phone`.
    bool first = true;
    for (const HistoryRun& r : runs) {
        if (first || r.phone != phone) {
            first = false;
            phone = r.phone;
            s.console.Line(EscapeForTerminal(r.phoneName) + " (" + EscapeForTerminal(r.phone) + ")");
        }
        s.console.Line("  run " + std::to_string(r.id) + "  " + LocalStamp(r.started) + "  " + std::to_string(r.files) +
                       " files, " + HumanSize(static_cast<uint64_t>(r.bytes)) + " -> " + EscapeForTerminal(r.dest) +
                       (r.finished == 0 ? "  (did not finish)" : ""));
    }
    return kExitOk;
}

int RunHistory(Session& s, const std::string& whichIn, bool forget) {
    // `--device ID` names the phone too; it need not be connected.
    const std::string which = whichIn.empty() ? s.options.device : whichIn;
    if (!HistoryAvailable())
        return s.Fail(kExitFailure, "this fxhost was built without the import history (no SQLite)");
    std::unique_ptr<History> history;
    // May succeed and still leave `history` null, so the functions called below accept a null
    // pointer and each decides what that means.
    if (const int r = OpenHistory(s, false, history); r != kExitOk) return r;
    std::string phone;
    // Has to come before the three calls below, which expect an identifier or a run number. A name
    // shared by several phones ends the command here, before anything is forgotten.
    if (const int r = ResolvePhone(s, history.get(), which, phone); r != kExitOk) return r;
    if (forget) return Forget(s, history.get(), phone);
    if (IsRunNumber(phone)) return ShowRun(s, history.get(), phone);
    return ShowRuns(s, history.get(), phone);
}

// Works from the stored history alone, so TalksToPhones is false and a phone can be listed or
// forgotten while it is not connected.
class HistoryCommand final : public Command {
public:
    bool TalksToPhones() const override { return false; }
    CLI::App* Register(CLI::App& app) override {
        CLI::App* hist =
            app.add_subcommand("history", "the imports fxhost remembers: per phone, or the files of one run");
        hist->add_option("PHONE|RUN", which_, "a phone, by identifier or name (its runs), or a run number (its files)");
        hist->add_flag("--forget", forget_, "remove the run, or every run of the phone, from the history");
        return hist;
    }
    int Run(Session& s) override { return RunHistory(s, which_, forget_); }

private:
    std::string which_;
    bool forget_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeHistoryCommand() { return std::make_unique<HistoryCommand>(); }

}  // namespace fxhost
