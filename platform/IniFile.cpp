/*
 * Parses INI text into a map of sections, each mapping keys to values, with section and key names
 * stored lower-cased. Load reads the file whole and hands the text to Parse, which first drops
 * anything held before. Text and Int lower-case the names they are given before looking them up,
 * so case never matters.
 */
#include "platform/IniFile.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// Strips spaces, tabs, CR and LF at both ends, so CRLF lines lose their CR; a line of only
// whitespace gives "".
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool IniFile::Load(const std::filesystem::path& file) {
    sections_.clear();
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    Parse(text.str());
    return true;
}

void IniFile::Parse(const std::string& text) {
    sections_.clear();
    std::istringstream in(text);
    std::string line;
    std::map<std::string, std::string>* section = nullptr;
    bool first = true;
    while (std::getline(in, line)) {
        // The byte-order mark is only looked for on the first line.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without ']' sets no section, so the keys after it are dropped until the
            // next valid header. "[ Net ]" becomes "net", and a repeated header adds to the same
            // map.
            section = close == std::string::npos ? nullptr : &sections_[Lower(Trim(line.substr(1, close - 1)))];
            continue;
        }
        const size_t eq = line.find('=');
        // Keys before any section, and lines without '=', are skipped.
        if (!section || eq == std::string::npos) continue;
        std::string value = Trim(line.substr(eq + 1));
        // Quotes are removed only in matching pairs: 'x' gives x, while "x' stays as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        section->emplace(Lower(Trim(line.substr(0, eq))), value);  // the first one stays
    }
}

std::string IniFile::Text(const std::string& section, const std::string& key, const std::string& fallback) const {
    auto s = sections_.find(Lower(section));
    if (s == sections_.end()) return fallback;
    auto k = s->second.find(Lower(key));
    return k == s->second.end() ? fallback : k->second;
}

int32_t IniFile::Int(const std::string& section, const std::string& key, int32_t fallback) const {
    // The sentinel tells a missing key from a present but empty one, which gives 0.
    const std::string missing("\x01");
    const std::string value = Text(section, key, missing);
    if (value == missing) return fallback;
    const long long n = std::strtoll(value.c_str(), nullptr, 10);
    // Out-of-range numbers are clamped: "99999999999" gives INT32_MAX, "-5x" gives -5 and "abc"
    // gives 0.
    return int32_t(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
}

std::string ReadIniValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                         const std::string& fallback) {
    IniFile ini;
    if (!ini.Load(file)) return fallback;
    return ini.Text(section, key, fallback);
}

}  // namespace platform
