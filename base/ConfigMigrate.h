// Upgrades of "config.xml" from older layouts to the current one (kConfigVersion).
#pragma once
#include <cstdint>

class ConfigDoc;

// One upgrade: takes a file of `version` to the next layout. The table ends with {-1, null}.
struct ConfigUpgradeStep {
    int32_t version;
    void (*upgrade)(ConfigDoc& doc);
};
extern const ConfigUpgradeStep ConfigUpgrader[];

// Runs every step from the file's version up to target, records target in the file's
// `version` element (creating it when the file had none, so the steps run once) and saves
// the file. A file without `version` counts as version 12. 0 saved; 1 when "config.xml"
// is missing or unreadable (left untouched) or cannot be written.
int32_t MigrateConfig(int32_t target);
