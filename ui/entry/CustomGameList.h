// The custom games: ROM archives the catalogue does not know, listed in "CustomGame.csv"
// in the working folder and shown as the last series of the chooser's game tree.
//
// A game line is "romName,displayName,coreSuffix,testState,checkValue,playCount" (UTF-8,
// no quoting; '#' starts a comment line). Rewriting keeps every byte of the file except
// the lines of changed records, so comments, unknown lines and line breaks survive.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/GameCatalogue.h"

constexpr int32_t kCustomCatalogueId = int32_t(0x80000000u);
constexpr size_t kCustomTableRows = 1024;

struct CustomGameRecord {
    int32_t testState;  // 0 not tested, 1 the core test passed, -1 it failed
    uint32_t checkValue;
    uint32_t playCount;
    int32_t lineStart;  // byte offset of the line in the file as read
    int32_t lineEnd;    // lineStart plus the line's length without its break
    uint32_t changed;
    uint32_t isNew;
};

// The record a catalogue row points to (its fifth field holds the record's index + 1);
// null for catalogue games, headers and rows without one.
CustomGameRecord* CustomRecordOf(const CatalogueRow& row);

// Reads "CustomGame.csv" into the custom table and appends the custom series to the
// catalogue, which also sorts the favourites. A missing file gives an empty series.
void LoadCustomGames();
// Writes the changed records back into "CustomGame.csv", then releases the table.
void SaveCustomGames();
// Puts a new custom game at the front of the table; its line is written before the first
// game line. Commas and line breaks in the display name become blanks; a ROM name or core
// suffix that cannot stand in one field is refused, as is a full table.
bool AddCustomGame(const char16_t* romName, const char16_t* coreSuffix,
                   const char16_t* displayName);
// Releases the custom table (the rows in the catalogue keep their texts until the next load).
void FreeCustomGames();
// Appends the series "自定义游戏" with the custom table's rows to the catalogue.
void AppendCustomSeries();
// Fills the favourites rows with the most played of them and of the custom games.
void SortFavourites();

// The custom table's rows, ended by a row with the end id; its state (-1 none or failed,
// 1 loaded); the size of the file as read.
const CatalogueRow* CustomGameRows();
int CustomGameState();
size_t CustomGameFileSize();
