/*
 * Works out the path of the history file from environment variables alone; nothing here creates or
 * opens it. HistoryLocation holds the rules and gets both the platform and the variable reader as
 * arguments, so the Windows rules can run elsewhere and the other way round. DefaultHistoryFile
 * supplies the real environment and turns the UTF-8 answer into a path.
 */
#include <cstdlib>

#include "fxhost/history/History.h"
#include "fxhost/base/Text.h"

namespace fxhost {

namespace {

// On Windows "C:\x" and "\\server" pass, while "C:x" fails: without the separator it depends on
// the drive's current folder.
bool IsAbsolute(const std::string& p, bool windows) {
    if (!windows) return !p.empty() && p[0] == '/';
    const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
                       (p[2] == '\\' || p[2] == '/');
    const bool unc = p.size() >= 3 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
    return drive || unc;
}

std::string Join(std::string base, const char* rest, bool windows) {
    const char sep = windows ? '\\' : '/';
    while (base.size() > 1 && (base.back() == '/' || (windows && base.back() == '\\'))) base.pop_back();
    std::string tail = rest;
    if (windows)
        for (char& c : tail)
            if (c == '/') c = '\\';
    return base + sep + tail;
}

}  // namespace

std::string HistoryLocation(bool windows, const std::function<std::optional<std::string>(const char*)>& env,
                            std::string& why) {
    // A relative value counts as unset, so the search moves on to the next variable.
    const auto absolute = [&](const char* name) -> std::optional<std::string> {
        const auto v = env(name);
        if (v && IsAbsolute(*v, windows)) return v;
        return std::nullopt;
    };
    if (windows) {
        if (const auto local = absolute("LOCALAPPDATA")) return Join(*local, "fxhost/history.sqlite", true);
        if (const auto profile = absolute("USERPROFILE"))
            return Join(*profile, "AppData/Local/fxhost/history.sqlite", true);
        why = "neither LOCALAPPDATA nor USERPROFILE names a folder";
        return {};
    }
    // A relative XDG_DATA_HOME is to be ignored, as the XDG base directories say.
    if (const auto data = absolute("XDG_DATA_HOME")) return Join(*data, "fxhost/history.sqlite", false);
    if (const auto home = absolute("HOME")) return Join(*home, ".local/share/fxhost/history.sqlite", false);
    why = "neither XDG_DATA_HOME nor HOME names a folder";
    return {};
}

std::filesystem::path DefaultHistoryFile(std::string& why) {
    const auto env = [](const char* name) -> std::optional<std::string> {
#if defined(_WIN32)
        // The environment's own UTF-16, so a profile folder outside the code page survives.
        const std::wstring wide(name, name + std::char_traits<char>::length(name));
        const wchar_t* v = _wgetenv(wide.c_str());
        // A variable set to nothing is reported as unset.
        if (!v || !*v) return std::nullopt;
        return PathToUtf8(std::filesystem::path(v));
#else
        const char* v = std::getenv(name);
        if (!v || !*v) return std::nullopt;
        return std::string(v);
#endif
    };
#if defined(_WIN32)
    const std::string where = HistoryLocation(true, env, why);
#else
    const std::string where = HistoryLocation(false, env, why);
#endif
    // An empty path tells the caller to look at `why`.
    return where.empty() ? std::filesystem::path() : PathFromUtf8(where);
}

}  // namespace fxhost
