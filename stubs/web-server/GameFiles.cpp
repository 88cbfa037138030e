#include "stubs/web-server/GameFiles.h"

#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace webstub {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

// Archives of the games the stand-in cores run, and the BIOS archives they need.
const char* const kGameArchives[] = {"kof98", "kof97", "sf2ce", "wof", "ddsom", "kov", "pgm"};

std::string Gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // If the conversion cannot be opened, the UTF-8 text is served unchanged.
    if (cd == iconv_t(-1)) return utf8;
    std::string in = utf8;
    // Twice the input plus a margin bounds the output; the string is then cut to what iconv wrote.
    std::string out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

std::string EndOfArchive(const std::string& comment) {
    // A zip end-of-central-directory record: signature, sixteen zero bytes (no disks, entries,
    // directory size or offset, so the archive is empty), then the comment length low byte first,
    // then the comment.
    std::string b = "PK\x05\x06";
    b.append(16, '\0');
    b += char(comment.size() & 0xFF);
    b += char(comment.size() >> 8);
    return b + comment;
}

}  // namespace

uint32_t FileChecksum(const std::string& bytes) {
    uint32_t r = 0;
    for (unsigned char c : bytes) {
        r ^= uint32_t(c) << 24;
        for (int i = 0; i < 8; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    }
    return r;
}

std::string ForgedArchive(uint32_t checksum) {
    // Four comment bytes X after the register r: the result is (r ^ X) shifted through 32
    // steps, so X is r ^ (the checksum shifted back 32 steps).
    const std::string head = EndOfArchive(std::string(4, '\0')).substr(0, 22);
    uint32_t back = checksum;
    // Undoes one shift step per round: a 1 in the low bit can only come from a step that XORed the
    // polynomial in (its low bit is 1, and a shift leaves 0), so that step is reversed with the
    // lost top bit set back; otherwise the top bit was 0.
    for (int i = 0; i < 32; ++i) back = (back & 1) ? ((back ^ kPolynomial) >> 1) | 0x80000000u : back >> 1;
    const uint32_t x = back ^ FileChecksum(head);
    std::string archive = head;
    for (int shift = 24; shift >= 0; shift -= 8) archive += char((x >> shift) & 0xFF);
    return archive;
}

std::string GameArchive(const std::string& rom) { return EndOfArchive("stand-in " + rom); }

std::string PatchFile(const std::string& name) { return "stand-in patch " + name + "\n"; }

void ServeGameFiles(WebServer& server, const GameFiles& files) {
    for (const char* rom : kGameArchives)
        server.Script(files.romsPath + rom + ".zip", Answer(200, GameArchive(rom)));
    server.Script(files.romsPath + "neogeo.zip", Answer(200, ForgedArchive(kNeogeoBiosChecksum)));
    for (const char* rom : kGameArchives)
        server.Script(files.descriptionPath + rom + ".txt",
                      Answer(200, Gbk(std::string(u8"本地测试游戏 ") + rom + u8"：替身内核运行的游戏。")));

    char check[32];
    for (size_t i = 0; i < files.patches.size(); ++i) {
        const std::string& name = files.patches[i];
        const std::string patch = PatchFile(name);
        // Eight hex digits of the patch's checksum, then #1 for the first patch and #0 for the
        // others, as in 0000abcd#1.
        std::snprintf(check, sizeof check, "%08x#%d", FileChecksum(patch), i == 0 ? 1 : 0);
        server.Script(files.customGamePath + "ips/" + name + ".html", Answer(200, check));
        server.Script(files.customGamePath + "ips/" + name + ".txt", Answer(200, patch));
        if (files.initStateFile.empty()) continue;
        const std::filesystem::path init = files.initStateFile;
        // The file is read again on every request, so its bytes and its checksum follow changes
        // made after serving starts.
        auto read = [init] {
            std::ifstream in(init, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            return bytes.str();
        };
        server.Handle(files.customGamePath + "init/" + name + ".html", [read](const Request&) {
            char text[32];
            std::snprintf(text, sizeof text, "%08x", FileChecksum(read()));
            return Answer(200, text);
        });
        server.Handle(files.customGamePath + "init/" + name + ".txt",
                      [read](const Request&) { return Answer(200, read()); });
    }
}

}  // namespace webstub
