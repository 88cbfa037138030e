/*
 * Keeps the custom-game table and merges it into the game catalogue. LoadCustomGames reads the
 * whole CSV into memory, and ParseFile and AddLine turn each line into a row: either a copy of the
 * catalogue game with the same ROM name, or a custom row whose fifth field points to a
 * CustomGameRecord holding its numbers and the byte span of its line. AppendCustomSeries copies
 * the rows into the catalogue after a header and re-sorts the favourites. Row texts live in a
 * deque, whose elements stay at the same addresses when more are added, so the catalogue can keep
 * pointing at them. SaveCustomGames splices new text for changed records into the kept bytes by
 * their spans, then frees the table.
 */
#include "ui/entry/CustomGameList.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "ui/entry/PlayCounts.h"

namespace {

constexpr char kFileName[] = "CustomGame.csv";
constexpr size_t kMaxRows = kCustomTableRows - 1;  // one row is kept for the end row
constexpr size_t kLineBuffer = 2048;               // a line is read as its first 2,047 bytes
// CutRomName cuts ROM names read from the file to this many UTF-16 units.
constexpr size_t kRomNameChars = 31;
// The most bytes ReadWholeFile is asked to read. The cap also keeps every offset within the
// int32_t spans of the records.
constexpr size_t kMaxFileBytes = 64u << 20;
// Catalogue indices 1 to 5 are the favourites rows that SortFavourites fills.
constexpr int kFavouriteFirst = 1;
constexpr int kFavouriteLast = 5;

const CatalogueRow kEndRow = {kCatalogueEnd, nullptr, nullptr, nullptr, 0};

// rows always holds an end row at rows[count]. state is -1 until a file was read and parsed, then
// 1. file keeps the bytes as read, so SaveCustomGames can copy every unchanged span.
struct CustomTable {
    CatalogueRow rows[kCustomTableRows];
    size_t count = 0;
    int state = -1;
    std::vector<uint8_t> file;
};

CustomTable g_table;
// Indexed by a custom row's fifth field minus one. After parsing, a record's index equals its
// line's position, so records at the positions of catalogue copies stay unused.
CustomGameRecord g_records[kCustomTableRows];
// The next free record index for AddCustomGame. Parsing sets it to the row count, catalogue copies
// included.
size_t g_recordsUsed = 0;
// Texts of the rows. They outlive the table: the catalogue keeps pointing to them until
// the next load removes the custom series.
std::deque<std::u16string> g_texts;

// Stores the text in g_texts and returns a pointer that stays valid until g_texts is cleared in
// LoadCustomGames.
const char16_t* Keep(std::u16string text) {
    g_texts.push_back(std::move(text));
    return g_texts.back().c_str();
}

std::u16string FromUtf8(const std::string& s) {
    return platform::BytesToUtf16(s.data(), s.size(), platform::kCodePageUtf8);
}
std::string ToUtf8(const char16_t* s) {
    return s ? platform::Utf16ToBytes(s, platform::U16Length(s), platform::kCodePageUtf8)
             : std::string();
}

// False when either side is null, so two null texts do not count as equal.
bool Same(const char16_t* a, const char16_t* b) {
    return a && b && std::u16string_view(a) == std::u16string_view(b);
}

bool IsBreak(uint8_t c) { return c == '\r' || c == '\n'; }

// Index of the catalogue's first end row, at most kCatalogueRows - 1, so an end row always has a
// slot.
size_t FindEnd() {
    size_t n = 0;
    while (n < kCatalogueRows - 1 && g_gameCatalogue[n].gameId != kCatalogueEnd) ++n;
    return n;
}

// Splits at every comma with no quoting; empty fields are kept. For example "a,,b" gives
// {"a","","b"}, "a," gives {"a",""}, and "" gives {""}.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

// Anything but 1 or -1, including text that does not parse, reads as 0 (not tested).
int32_t ReadTestState(const std::string& field) {
    int value = 0;
    if (std::sscanf(field.c_str(), "%d", &value) != 1) return 0;
    return value == 1 || value == -1 ? value : 0;
}
// Text that does not parse reads as 0; "1A2B" gives 0x1a2b.
uint32_t ReadHex(std::string field) {
    for (char& c : field) c = char(std::tolower(static_cast<unsigned char>(c)));
    unsigned value = 0;
    return std::sscanf(field.c_str(), "%x", &value) == 1 ? value : 0;
}
uint32_t ReadCount(const std::string& field) {
    unsigned value = 0;
    return std::sscanf(field.c_str(), "%u", &value) == 1 ? value : 0;
}

// When the 31st unit is a high surrogate, the cut falls one unit earlier, at 30, so no half of a
// pair stays at the end.
std::u16string CutRomName(std::u16string name) {
    if (name.size() > kRomNameChars) {
        size_t n = kRomNameChars;
        if (name[n - 1] >= 0xD800 && name[n - 1] < 0xDC00) --n;  // keep a pair whole
        name.resize(n);
    }
    return name;
}

// A catalogue game of that ROM name, when there is one.
const CatalogueRow* CatalogueGame(const std::u16string& romName) {
    // Only rows with both a ROM name and a core suffix match; the scan stops at the end row.
    for (size_t i = 0; i < kCatalogueRows && g_gameCatalogue[i].gameId != kCatalogueEnd; ++i) {
        const CatalogueRow& r = g_gameCatalogue[i];
        if (r.romName && r.coreSuffix && Same(r.romName, romName.c_str())) return &r;
    }
    return nullptr;
}

// Lines with fewer than two fields, and lines after the table is full, are dropped without a row.
// Field 0 is the ROM name, 1 the display name, 2 the core suffix; the row stores the suffix before
// the display name.
void AddLine(const std::string& line, int32_t start, int32_t end) {
    std::vector<std::string> f = SplitFields(line);
    if (f.size() < 2 || g_table.count >= kMaxRows) return;
    size_t position = g_table.count;
    std::u16string romName = CutRomName(FromUtf8(f[0]));
    if (const CatalogueRow* known = CatalogueGame(romName)) {
        g_table.rows[position] = *known;
        // Clearing the fifth field makes CustomRecordOf return null for this copy, so
        // SaveCustomGames never rewrites its line.
        g_table.rows[position].reserved = 0;
    } else {
        CustomGameRecord& rec = g_records[position];
        rec.testState = f.size() > 3 ? ReadTestState(f[3]) : 0;
        rec.checkValue = f.size() > 4 ? ReadHex(f[4]) : 0;
        rec.playCount = f.size() > 5 ? ReadCount(f[5]) : 0;
        // The span covers the line without its break; a save replaces exactly these bytes.
        rec.lineStart = start;
        rec.lineEnd = end;
        rec.changed = 0;
        rec.isNew = 0;
        g_table.rows[position] = {kCustomCatalogueId, Keep(romName),
                                  Keep(FromUtf8(f.size() > 2 ? f[2] : std::string())),
                                  Keep(FromUtf8(f[1])), uint32_t(position + 1)};
    }
    g_table.count = position + 1;
    g_recordsUsed = g_table.count;
    // count is below kMaxRows here, so rows[count] always lies inside the array.
    g_table.rows[g_table.count] = kEndRow;
}

// Skips a leading UTF-8 byte-order mark. Any run of CR and LF ends a line, so CRLF is one break
// and blank lines give no line at all.
void ParseFile() {
    const std::vector<uint8_t>& b = g_table.file;
    size_t pos = b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
    while (pos < b.size()) {
        size_t end = pos;
        while (end < b.size() && !IsBreak(b[end])) ++end;
        // A longer line is read as its first bytes; its record still spans all of it.
        size_t kept = std::min(end - pos, kLineBuffer - 1);
        std::string line(reinterpret_cast<const char*>(b.data() + pos), kept);
        // A NUL byte ends the line's text; without one, find returns npos and the length is kept.
        line.resize(std::min(line.size(), line.find('\0')));
        // Empty lines and lines starting with '#' get no row, and their bytes survive a save.
        if (!line.empty() && line[0] != '#') AddLine(line, int32_t(pos), int32_t(end));
        pos = end;
        while (pos < b.size() && IsBreak(b[pos])) ++pos;
    }
}

// A typed name may hold the separators of the file.
std::u16string Blanked(const char16_t* text) {
    std::u16string s = text ? text : u"";
    for (char16_t& c : s)
        if (c == u',' || c == u'\r' || c == u'\n') c = u' ';
    return s;
}
// A null text counts as fitting.
bool FitsOneField(const char16_t* text) {
    for (const char16_t* p = text; p && *p; ++p)
        if (*p == u',' || *p == u'\r' || *p == u'\n') return false;
    return true;
}

}  // namespace

// Only custom rows with a fifth field of 1 to kCustomTableRows have a record, at index field - 1.
CustomGameRecord* CustomRecordOf(const CatalogueRow& row) {
    if (row.gameId != kCustomCatalogueId || row.reserved == 0 || row.reserved > kCustomTableRows)
        return nullptr;
    return &g_records[row.reserved - 1];
}

const CatalogueRow* CustomGameRows() { return g_table.rows; }
int CustomGameState() { return g_table.state; }
size_t CustomGameFileSize() { return g_table.file.size(); }

// g_texts is left alone, because catalogue rows may still point at those texts.
void FreeCustomGames() {
    g_table.file.clear();
    g_table.file.shrink_to_fit();
    g_table.count = 0;
    g_table.rows[0] = kEndRow;
    for (CustomGameRecord& r : g_records) r = {};
    g_recordsUsed = 0;
}

void LoadCustomGames() {
    FreeCustomGames();
    // Filling every row with end rows leaves nothing of the earlier table behind, beyond what
    // FreeCustomGames clears.
    for (CatalogueRow& r : g_table.rows) r = kEndRow;
    g_table.state = -1;

    // The earlier custom series (always the last one) goes, and with it every row that
    // points to its texts.
    for (size_t i = 0; i < kCatalogueRows && g_gameCatalogue[i].gameId != kCatalogueEnd; ++i) {
        CatalogueRow& r = g_gameCatalogue[i];
        if (r.gameId == kCatalogueHeader && Same(r.romName, kCustomGamesTitle)) {
            r = kEndRow;
            break;
        }
        if (r.gameId == kCustomCatalogueId) r = {kCatalogueFavouriteSlot, nullptr, nullptr, nullptr, 0};
    }
    // Cleared only after no catalogue row points into these texts any more.
    g_texts.clear();

    if (platform::ReadWholeFile(kFileName, &g_table.file, kMaxFileBytes)) {
        ParseFile();
        g_table.state = 1;
        AppendCustomSeries();
        return;
    }
    // Without a readable file the series is only the header. state stays -1 and the table is
    // freed.
    AppendCustomSeries();
    FreeCustomGames();
}

// Needs at least the header's slot. Rows that do not fit before the catalogue's last slot are left
// out, and an end row always follows.
void AppendCustomSeries() {
    size_t n = FindEnd();
    if (n >= kCatalogueRows - 1) return;
    // The last favourites row becomes an empty slot before the favourites are sorted.
    g_gameCatalogue[kFavouriteLast] = {kCatalogueFavouriteSlot, nullptr, nullptr, nullptr, 0};
    g_gameCatalogue[n++] = {kCatalogueHeader, kCustomGamesTitle, nullptr, kCustomGamesTitle, 0};
    for (size_t i = 0; i < g_table.count && n < kCatalogueRows - 1; ++i)
        g_gameCatalogue[n++] = g_table.rows[i];
    g_gameCatalogue[n] = kEndRow;
    SortFavourites();
}

// The candidates are the filled favourites from slot 1 up to the first empty slot, end or header,
// plus every custom row with a record. A stable sort by descending play count refills only as many
// slots as were filled. For example, favourites A(7) and B(3) with custom game C(5) give 2 slots
// holding A and C.
void SortFavourites() {
    struct Candidate {
        CatalogueRow row;
        uint32_t count;
    };
    auto countOf = [](const CatalogueRow& r) -> uint32_t {
        if (const CustomGameRecord* rec = CustomRecordOf(r)) return rec->playCount;
        // Catalogue games read g_playCounts by their id when it is in range; other ids count 0.
        if (r.gameId >= 0 && r.gameId < kPlayCountSlots) return g_playCounts.counts[r.gameId];
        return 0;
    };
    std::vector<Candidate> candidates;
    int rows = 0;
    for (int i = kFavouriteFirst; i <= kFavouriteLast; ++i) {
        const CatalogueRow& r = g_gameCatalogue[i];
        if (r.gameId == kCatalogueFavouriteSlot || r.gameId == kCatalogueEnd ||
            r.gameId == kCatalogueHeader)
            break;
        candidates.push_back({r, countOf(r)});
        ++rows;
    }
    for (size_t i = 0; i < g_table.count; ++i)
        if (CustomRecordOf(g_table.rows[i])) candidates.push_back({g_table.rows[i], countOf(g_table.rows[i])});
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.count > b.count; });
    for (int k = 0; k < rows; ++k) g_gameCatalogue[kFavouriteFirst + k] = candidates[size_t(k)].row;
}

bool AddCustomGame(const char16_t* romName, const char16_t* coreSuffix,
                   const char16_t* displayName) {
    if (g_table.count >= kMaxRows || g_recordsUsed >= kCustomTableRows) return false;
    if (!romName || !*romName || !FitsOneField(romName) || !FitsOneField(coreSuffix))
        return false;
    size_t recordIndex = g_recordsUsed++;
    CustomGameRecord& rec = g_records[recordIndex];
    // The new line goes where the first custom line in table order starts, or at the end of the
    // file when there is none.
    int32_t at = int32_t(g_table.file.size());
    for (size_t i = 0; i < g_table.count; ++i) {
        if (const CustomGameRecord* next = CustomRecordOf(g_table.rows[i])) {
            at = next->lineStart;
            break;
        }
    }
    // The record starts with testState 1, check value and play count 0, and an empty span at `at`.
    // Being changed and new, it is inserted by SaveCustomGames without replacing any old bytes.
    rec = {1, 0, 0, at, at, 1, 1};
    // Shifts every row down one place, the end row included. count < kMaxRows keeps count + 1 in
    // range.
    for (size_t i = g_table.count + 1; i > 0; --i) g_table.rows[i] = g_table.rows[i - 1];
    g_table.rows[0] = {kCustomCatalogueId, Keep(romName), Keep(coreSuffix ? coreSuffix : u""),
                       Keep(Blanked(displayName)), uint32_t(recordIndex + 1)};
    ++g_table.count;
    return true;
}

// Walks the table in order. For each changed record it copies the old bytes up to the record's
// line start, writes the new line, then moves past lineEnd. A span that is out of range, reversed,
// or starts before the bytes already copied is skipped, so output stays in file order.
void SaveCustomGames() {
    const std::vector<uint8_t>& in = g_table.file;
    std::string out;
    out.reserve(in.size() + kLineBuffer);
    size_t copied = 0;
    bool wrote = false;
    for (size_t i = 0; i < g_table.count; ++i) {
        const CatalogueRow& row = g_table.rows[i];
        const CustomGameRecord* rec = CustomRecordOf(row);
        if (!rec || !rec->changed) continue;
        if (rec->lineStart < 0 || rec->lineStart > rec->lineEnd ||
            size_t(rec->lineEnd) > in.size() || size_t(rec->lineStart) < copied)
            continue;
        out.append(reinterpret_cast<const char*>(in.data()) + copied,
                   size_t(rec->lineStart) - copied);
        // An added line starts on a line of its own even after a last line without a break.
        if (rec->isNew && !out.empty() && !IsBreak(uint8_t(out.back())) &&
            !(out.size() == 3 && out == "\xEF\xBB\xBF"))
            out += '\n';
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, "%d,%x,%u", rec->testState, rec->checkValue,
                      rec->playCount);
        out += ToUtf8(row.romName) + "," + ToUtf8(row.displayName) + "," +
               ToUtf8(row.coreSuffix) + "," + numbers;
        // A new line ends with an empty field and its own break. A replaced line needs none,
        // because its old break lies after lineEnd and is copied.
        if (rec->isNew) out += ",\n";
        copied = size_t(rec->lineEnd);
        wrote = true;
    }
    if (copied < in.size())
        out.append(reinterpret_cast<const char*>(in.data()) + copied, in.size() - copied);
    // The file is written only when some record was written, but the table is freed either way.
    if (wrote) platform::WriteFileReplacing(kFileName, out.data(), out.size());
    FreeCustomGames();
}
