// The games the client knows: their ROM names, display names, core-library suffixes and
// the zip archives each needs, the list of series the game chooser shows, and the check
// that every archive of a game is present in the ROMs folder beside the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

constexpr int kGameCount = 47;
constexpr int kMaxGameZips = 6;
constexpr size_t kCatalogueRows = 1024;

// Row kinds besides a game id 0..46.
constexpr int32_t kCatalogueHeader = -1;
constexpr int32_t kCatalogueFavouriteSlot = 65534;
constexpr int32_t kCatalogueEnd = 65535;

struct RomRequirement {
    const char16_t* romName;
    const char16_t* zipNames[kMaxGameZips + 1];  // ended by a null entry
};

// One row of the chooser's list; also the game selection record of a launch.
struct CatalogueRow {
    int32_t gameId;
    const char16_t* romName;
    const char16_t* coreSuffix;
    const char16_t* displayName;
    uint32_t reserved;
};

extern const char16_t* const g_gameRomNames[kGameCount];
extern const char16_t* const g_gameDisplayNames[kGameCount];
extern const char16_t* const g_gameCoreSuffixes[kGameCount];
extern const RomRequirement g_romTable[kGameCount];

// Favourites header and five slots, the nine series, the end row; zero rows after it.
// The game chooser fills the favourite slots at run time.
extern CatalogueRow g_gameCatalogue[kCatalogueRows];
// The chooser's custom-game list: a header row and an end row, and a lone slot row; the
// chooser names them when it copies them into the catalogue.
extern CatalogueRow g_customGameHeader[2];
extern CatalogueRow g_customGameSlot;
extern const char16_t kCustomGamesTitle[];

// The catalogue row of a game id, as a launch selects it.
CatalogueRow GameRow(int gameId);

// 1 when every zip of the game is in the ROMs folder beside the program, 0 otherwise
// (also when the program's folder cannot be read). Outputs that are null are skipped;
// the text outputs are cut to their size, in characters, and always terminated. The zip
// list is the table's own; the missing flags are this thread's and the next call on the
// thread overwrites them.
uint8_t CheckGameRoms(const char16_t* game, char16_t* firstMissing, size_t firstMissingSize,
                      const char16_t* const** zips, const uint32_t** missing,
                      uint32_t* zipCount, char16_t* folder, size_t folderSize);

// The same check against a given ROM folder (tests, and callers that know the folder).
uint8_t CheckGameRomsIn(const std::filesystem::path& romFolder, const char16_t* game,
                        char16_t* firstMissing, size_t firstMissingSize,
                        const char16_t* const** zips, const uint32_t** missing,
                        uint32_t* zipCount, char16_t* folder, size_t folderSize);
