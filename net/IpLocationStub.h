// Least form of the IP-location table and the block list until they are built: no table
// is loaded and the block list keeps its defaults, unsaved.
#pragma once
#include <cstdint>

void LoadIpDatabase();
void FreeIpDatabase();
// 0 loaded; 1 defaults.
uint32_t LoadBlackList();
// 0 written; 1 not.
uint32_t SaveBlackList();
