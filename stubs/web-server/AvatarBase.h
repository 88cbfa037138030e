// The avatar base of the stand-in site: "avacfg.xml" and the pictures it lists, served under
// the address that the URL-list key "AVATAR" names ("/avatar/" by default). Each test scripts
// its own pictures and their faults.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stubs/web-server/WebServer.h"

namespace webstub {

struct AvatarPicture {
    int index = 53;
    int type = 3;
    std::string filename;             // as in the configuration: "<folder>\<name>"
    std::string body;                 // the picture's bytes
    std::optional<uint32_t> crc;      // listed checksum; the body's CRC-32 when unset
    bool listUrl = true;              // false: the element has no "url" attribute
    std::optional<Reply> reply;       // the picture's reply; 200 with the body when unset
};

// A character picture (type 3) served whole, listed with its own checksum.
AvatarPicture Picture(int index, std::string filename, std::string body);
// The checksum the configuration lists: CRC-32 with polynomial 0x04C11DB7, most significant
// bit first, initial value 0, no final XOR.
uint32_t PictureCrc(const std::string& bytes);
// The configuration text: a root AvatarCfg holding one CharacterInfo per picture.
std::string AvatarConfigXml(const std::vector<AvatarPicture>& pictures);
// Scripts "<basePath>avacfg.xml" (unless `config` is given: then that reply) and every
// picture at "<basePath><filename with '/' for its backslash>".
void ServeAvatarBase(WebServer& server, const std::vector<AvatarPicture>& pictures,
                     const std::string& basePath = "/avatar/",
                     std::optional<Reply> config = std::nullopt);

}  // namespace webstub
