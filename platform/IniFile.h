// Windows-style INI files: sections and keys ignore case, values are trimmed and lose one
// pair of surrounding quotes, ';' starts a comment line, a leading UTF-8 byte-order mark is
// skipped, and the first of several equal keys counts. Values are the file's bytes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace platform {

class IniFile {
public:
    // False (and an empty file) when it cannot be read.
    bool Load(const std::filesystem::path& file);
    void Parse(const std::string& text);

    // The value, or fallback when the section or key is missing (a key with an empty value
    // gives "").
    std::string Text(const std::string& section, const std::string& key, const std::string& fallback = "") const;
    // The leading decimal number of the value (optional sign), 0 when it has none, fallback
    // when the key is missing.
    int32_t Int(const std::string& section, const std::string& key, int32_t fallback) const;

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;  // lower-case names
};

// One look-up in a file (read whole for it).
std::string ReadIniValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                         const std::string& fallback);

}  // namespace platform
