#include "stubs/web-server/AvatarBase.h"

#include <cstdio>

namespace webstub {

AvatarPicture Picture(int index, std::string filename, std::string body) {
    AvatarPicture p;
    p.index = index;
    p.filename = std::move(filename);
    p.body = std::move(body);
    return p;
}

uint32_t PictureCrc(const std::string& bytes) {
    // Bit by bit, most significant bit first: the site's own reckoning, not the client's.
    uint32_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= uint32_t(byte) << 24;
        // Each bit shifts the register left and XORs the polynomial in when a 1 leaves the top; a
        // body of only zero bytes therefore gives 0.
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::string AvatarConfigXml(const std::vector<AvatarPicture>& pictures) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AvatarCfg>\n";
    for (const AvatarPicture& p : pictures) {
        char crc[16];
        // %x writes lowercase hex without leading zeros, so 0x0000ABCD is listed as abcd.
        std::snprintf(crc, sizeof crc, "%x", p.crc ? *p.crc : PictureCrc(p.body));
        xml += "  <CharacterInfo Idx=\"" + std::to_string(p.index) + "\" type=\"" +
               std::to_string(p.type) + "\" desc=\"\" filename=\"" + p.filename + "\"";
        if (p.listUrl) xml += " url=\"http://pictures.example/" + std::to_string(p.index) + "\"";
        xml += " crc=\"" + std::string(crc) + "\"/>\n";
    }
    return xml + "</AvatarCfg>\n";
}

void ServeAvatarBase(WebServer& server, const std::vector<AvatarPicture>& pictures,
                     const std::string& basePath, std::optional<Reply> config) {
    server.Script(basePath + "avacfg.xml", config ? *config : Answer(200, AvatarConfigXml(pictures)));
    for (const AvatarPicture& p : pictures) {
        std::string path = p.filename;
        const size_t cut = path.find('\\');
        // Only the first backslash turns into '/': faces\53.png is served at basePath +
        // faces/53.png.
        if (cut != std::string::npos) path[cut] = '/';
        Reply reply = p.reply ? *p.reply : Answer(200, p.body);
        // A scripted reply keeps its own content type; only the default reply is marked as PNG.
        if (!p.reply) reply.contentType = "image/png";
        server.Script(basePath + path, reply);
    }
}

}  // namespace webstub
