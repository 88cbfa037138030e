// The game files of the product's site as the stand-in serves them: the ROM archives of
// the stand-in games ("ROMSDIR"), a neo-geo BIOS archive forged to the checksum the client
// expects, the patch and initial-state files of patched channels with their check texts
// ("CUSTOMGAME"), and game descriptions in GBK ("DCLM").
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "stubs/web-server/WebServer.h"

namespace webstub {

struct GameFiles {
    std::string romsPath = "/roms/";
    std::string customGamePath = "/customgame/";
    std::string descriptionPath = "/dclm/";
    // Patch names served; the first is marked for patched rooms ("#1" in its check text).
    std::vector<std::string> patches = {"patch", "1", "2"};
    // The initial-state file handed out for every patch (read when asked for); none when empty.
    std::filesystem::path initStateFile;
};

constexpr uint32_t kNeogeoBiosChecksum = 0xFFCA476Du;

// The checksum the client checks files with: CRC-32 of polynomial 0x04C11DB7, most
// significant bit first, initial value 0, no final XOR.
uint32_t FileChecksum(const std::string& bytes);
// An empty zip archive whose comment is chosen so that its checksum is `checksum`.
std::string ForgedArchive(uint32_t checksum);
// The archive served for a stand-in game (an empty zip naming it).
std::string GameArchive(const std::string& rom);
// The patch file served for a patch name.
std::string PatchFile(const std::string& name);

void ServeGameFiles(WebServer& server, const GameFiles& files = GameFiles());

}  // namespace webstub
