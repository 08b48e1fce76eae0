#include "fxhost/cli/Config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "fxhost/base/Text.h"
#include "fxhost/import/Filter.h"
#include "fxhost/import/Layout.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

bool AnyText(const std::string& value, std::string& why) {
    if (!value.empty()) return true;
    why = "is empty";
    return false;
}

bool TypesText(const std::string& value, std::string& why) {
    uint32_t bits = 0;
    return ParseTypes(value, bits, why);
}

bool LayoutText(const std::string& value, std::string& why) { return Layout::Parse(value, why).has_value(); }

bool GroupingText(const std::string& value, std::string& why) {
    if (value == "folder" || value == "date") return true;
    why = "'" + value + "' is neither folder nor date";
    return false;
}

bool GlobText(const std::string& value, std::string& why) {
    PhoneGlob glob;
    return PhoneGlob::Compile(value, glob, why);
}

bool DateText(const std::string& value, std::string& why) {
    return ParseFilterDate(value, LocalDate{2000, 1, 1}, false, why).has_value();
}

bool SizeText(const std::string& value, std::string& why) { return ParseFilterSize(value, why).has_value(); }

// Where the environment names a folder, absolute; else nothing.
fs::path EnvironmentFolder(const char* name) {
#if defined(_WIN32)
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wide.c_str());
    if (!v || !*v) return {};
    const fs::path p(v);
#else
    const char* v = std::getenv(name);
    if (!v || !*v) return {};
    const fs::path p(v);
#endif
    // A relative XDG_CONFIG_HOME is to be ignored, as the XDG base directories say.
    return p.is_absolute() ? p : fs::path();
}

std::string KeyList() {
    std::string keys;
    for (const ConfigKey& k : ConfigKeys()) keys += (keys.empty() ? "" : ", ") + std::string(k.key);
    return keys;
}

struct Reader {
    const fs::path& path;
    std::string& error;

    bool Fail(const toml::source_region& where, const std::string& why) {
        error = PathToUtf8(path) + ":" + std::to_string(where.begin.line) + ": " + why;
        return false;
    }

    // One value: a string, or for a list key a string or an array of them.
    bool Value(const ConfigKey& key, const toml::node& node, ConfigValue& out) {
        out.line = static_cast<int>(node.source().begin.line);
        if (const auto* text = node.as_string()) {
            out.values.push_back(text->get());
        } else if (const auto* array = node.as_array(); array && key.list) {
            for (const toml::node& item : *array) {
                if (!item.is_string()) return Fail(item.source(), std::string(key.key) + ": each value is a string");
                out.values.push_back(*item.value<std::string>());
            }
        } else {
            return Fail(node.source(),
                        std::string(key.key) + (key.list ? ": a string or an array of strings is expected"
                                                         : ": a string in quotes is expected"));
        }
        for (const std::string& v : out.values)
            if (std::string why; !key.check(v, why)) return Fail(node.source(), std::string(key.key) + ": " + why);
        return true;
    }

    bool Section(const toml::table& table, ConfigSection& section, bool top, ConfigFile& config) {
        for (const auto& [name, node] : table) {
            const std::string word(name.str());
            if (top && word == "phone" && node.is_table()) {
                if (!Phones(*node.as_table(), config)) return false;
                continue;
            }
            const ConfigKey* key = nullptr;
            for (const ConfigKey& k : ConfigKeys())
                if (word == k.key) key = &k;
            if (!key)
                return Fail(name.source(), "unknown key '" + word + "' (known: " + KeyList() +
                                               (top ? ", and [phone.\"NAME\"] sections)" : ")"));
            if (!Value(*key, node, section[word])) return false;
        }
        return true;
    }

    bool Phones(const toml::table& phones, ConfigFile& config) {
        for (const auto& [name, node] : phones) {
            if (!node.is_table())
                return Fail(name.source(),
                            "phone." + std::string(name.str()) + ": a section [phone.\"NAME\"] is expected");
            if (!Section(*node.as_table(), config.phones[std::string(name.str())], false, config)) return false;
        }
        return true;
    }
};

}  // namespace

const std::vector<ConfigKey>& ConfigKeys() {
    // One row per key; a new option that users keep a default for is one more
    // row (a list option, such as --include, has list set).
    static const std::vector<ConfigKey> keys = {
        {"dest", "DEST", false, "(none)", AnyText},
        {"layout", "--layout", false, "{memory}/{folders}/{name}", LayoutText},
        {"types", "--types", false, "all", TypesText},
        {"group-by", "--group-by", false, "folder", GroupingText},
        {"backup", "--backup", true, "(none)", AnyText},
        {"include", "--include", true, "(none)", GlobText},
        {"exclude", "--exclude", true, "(none)", GlobText},
        {"since", "--since", false, "(none)", DateText},
        {"until", "--until", false, "(none)", DateText},
        {"min-size", "--min-size", false, "(none)", SizeText},
        {"max-size", "--max-size", false, "(none)", SizeText},
    };
    return keys;
}

fs::path DefaultConfigFile() {
#if defined(_WIN32)
    if (const fs::path app = EnvironmentFolder("APPDATA"); !app.empty()) return app / "fxhost" / "config.toml";
    return {};
#else
    if (const fs::path xdg = EnvironmentFolder("XDG_CONFIG_HOME"); !xdg.empty()) return xdg / "fxhost" / "config.toml";
    if (const fs::path home = EnvironmentFolder("HOME"); !home.empty())
        return home / ".config" / "fxhost" / "config.toml";
    return {};
#endif
}

bool ReadConfig(const fs::path& path, ConfigFile& config, std::string& error) {
    config = ConfigFile{};
    config.path = path;
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return true;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        error = PathToUtf8(path) + ": cannot be read";
        return false;
    }
    config.found = true;
    Reader reader{path, error};
    try {
        const toml::table table = toml::parse(text.str(), PathToUtf8(path));
        return reader.Section(table, config.top, true, config);
    } catch (const toml::parse_error& e) {
        return reader.Fail(e.source(), std::string(e.description()));
    }
}

const ConfigSection* PhoneSection(const ConfigFile& config, const Device& device) {
    for (const std::string* word : {&device.identifier, &device.name})
        for (const auto& [name, section] : config.phones)
            if (name == *word || AsciiLower(name) == AsciiLower(*word)) return &section;
    return nullptr;
}

std::string ConfigPlace(const ConfigFile& config, const ConfigValue& value) {
    return PathToUtf8(config.path) + ":" + std::to_string(value.line);
}

}  // namespace fxhost
