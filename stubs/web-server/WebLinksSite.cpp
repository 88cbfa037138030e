#include "stubs/web-server/WebLinksSite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace webstub {
namespace {

// Bitwise CRC that starts at all ones and is complemented at the end; the mask 0u - (crc & 1u) is
// all ones only when the low bit is set, so the constant is XORed in only then, without a branch.
uint32_t Crc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes v most significant byte first: 13 becomes the bytes 00 00 00 0D, the order PNG uses for
// lengths, sizes and checksums.
void Big32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

// The length covers the data alone, not the type, while the CRC covers type plus data; type must
// point at four characters. For IEND the data is empty, so the length is 0 and the CRC is over the
// type only.
void Chunk(std::string& png, const char* type, const std::string& data) {
    Big32(png, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    Big32(png, Crc(body));
}

// One (key, value) line set of a section.
void Section(std::string& out, const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys) {
    // Keys are written in the order given, each line ending in CRLF.
    out += "[" + name + "]\r\n";
    for (const auto& [key, value] : keys) out += key + "=" + value + "\r\n";
}

// Keys come out as targeturl, then pos when set, then cmd in decimal.
void LinkSection(std::string& out, const std::string& name, const WebLink& link) {
    std::vector<std::pair<std::string, std::string>> keys{{"targeturl", link.targetUrl}};
    if (!link.pos.empty()) keys.push_back({"pos", link.pos});
    keys.push_back({"cmd", std::to_string(link.cmd)});
    Section(out, name, keys);
}

// Four 64 x 32 button images per entry, in rows of one picture.
std::vector<StubImage> ButtonImages(const std::string& set, size_t count, int top) {
    // Names join set, index, ".png" and the state. For example, set "TvxLinks", i = 1 and s = 1
    // give "TvxLinks1.pngHover" at x = 64, y = top + 32.
    std::vector<StubImage> images;
    const char* states[] = {"Normal", "Hover", "Pushed", "Disable"};
    for (size_t i = 0; i < count; ++i)
        for (int s = 0; s < 4; ++s)
            images.push_back({set + std::to_string(i) + ".png" + states[s], s * 64, top + int(i) * 32, 64, 32});
    return images;
}

// MD5 (RFC 1321).
struct Md5 {
    // The four state words; Block folds one 64-byte block into them, and StubMd5Hex reads them out
    // after the last block.
    uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    void Block(const unsigned char* p) {
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t w[16];
        // Message words are read little-endian: the bytes 01 02 03 04 give 0x04030201.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
                   uint32_t(p[i * 4 + 3]) << 24;
        uint32_t A = a, B = b, C = c, D = d;
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            // Four rounds of 16 steps, each with its own mixing function and its own order of
            // message words. For example, i = 17 picks g = 86 % 16 = 6, i = 33 picks 104 % 16 = 8,
            // and i = 49 picks 343 % 16 = 7.
            if (i < 16) f = (B & C) | (~B & D), g = i;
            else if (i < 32) f = (D & B) | (~D & C), g = (5 * i + 1) % 16;
            else if (i < 48) f = B ^ C ^ D, g = (3 * i + 5) % 16;
            else f = C ^ (B | ~D), g = (7 * i) % 16;
            // Registers rotate: D takes C, C takes B, A takes old D, and B adds x rotated left by
            // r[i]; r[i] stays within 4..22, so the shift 32 - r[i] never reaches 32.
            const uint32_t t = D;
            D = C;
            C = B;
            const uint32_t x = A + f + k[i] + w[g];
            B = B + ((x << r[i]) | (x >> (32 - r[i])));
            A = t;
        }
        // Adds the block's result to the state, wrapping mod 2^32 as unsigned arithmetic does.
        a += A, b += B, c += C, d += D;
    }
};

}  // namespace

std::string StubMd5Hex(const std::string& bytes) {
    Md5 md5;
    // Padding adds one 0x80 byte, then zeros until the length is 56 mod 64, then the bit length as
    // 8 little-endian bytes, so data splits into whole 64-byte blocks. A 3-byte input becomes one
    // block; a 56-byte input needs 57, pads to 120, and with the length makes 128, so two blocks.
    std::string data = bytes;
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    data += char(0x80);
    while (data.size() % 64 != 56) data += char(0);
    for (int i = 0; i < 8; ++i) data += char((bits >> (8 * i)) & 0xFF);
    for (size_t at = 0; at < data.size(); at += 64) md5.Block(reinterpret_cast<const unsigned char*>(data.data() + at));
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The digest is the four words in order, each written low byte first, two lowercase hex digits
    // per byte, giving 32 characters.
    for (uint32_t word : {md5.a, md5.b, md5.c, md5.d})
        for (int i = 0; i < 4; ++i) {
            const unsigned byte = (word >> (8 * i)) & 0xFF;
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    return out;
}

namespace {

// RGBA rows into a PNG (stored deflate blocks).
std::string EncodePng(uint32_t width, uint32_t height, const std::string& rgbaRows) {
    // Each row is prefixed by a filter byte of 0, then width * 4 bytes; rgbaRows must hold height
    // * width * 4 bytes.
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw += char(0);  // no filter
        raw += rgbaRows.substr(size_t(y) * width * 4, size_t(width) * 4);
    }
    // A two-byte stream header, then raw in stored blocks of at most 65535 bytes. Each block holds
    // a final-block marker, its length low byte first, the length's complement, then the bytes.
    // For example, 70000 raw bytes give a block of 65535 marked 0 and one of 4465 marked 1. The
    // do-while writes one final empty block when raw is empty.
    std::string z = "\x78\x01";
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z += char(at + n >= raw.size() ? 1 : 0);
        z += char(n & 0xFF);
        z += char(n >> 8);
        z += char(~n & 0xFF);
        z += char((~n >> 8) & 0xFF);
        z += raw.substr(at, n);
        at += n;
    } while (at < raw.size());
    // Adler-32 of the unfiltered-plus-filter-byte data, stored big-endian after the last block, as
    // a zlib stream ends.
    uint32_t s1 = 1, s2 = 0;
    for (unsigned char c : raw) {
        s1 = (s1 + c) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    Big32(z, (s2 << 16) | s1);
    // The signature and the IHDR tail are built with explicit lengths because the IHDR bytes
    // include zeros. The whole zlib stream goes in one IDAT, followed by an empty IEND.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Big32(header, width);
    Big32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    return png;
}

// Fills the cell [x, x + w) x [y, y + h) with a colour and a lighter frame.
void FillCell(std::string& rows, uint32_t width, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t rgba) {
    // The frame is the outer two pixels on every side. There, each colour channel moves halfway to
    // 255 and alpha is kept: 0x30 becomes (48 + 255) / 2 = 151. The cell must lie inside the rows;
    // nothing is clipped.
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) {
            const bool frame = x < x0 + 2 || y < y0 + 2 || x + 2 >= x0 + w || y + 2 >= y0 + h;
            char* p = &rows[(size_t(y) * width + x) * 4];
            for (int i = 0; i < 4; ++i) {
                // Channels are taken from rgba top byte first, so memory holds R, G, B, A.
                const unsigned v = (rgba >> (24 - 8 * i)) & 0xFF;
                p[i] = char(frame && i != 3 ? (v + 255) / 2 : v);
            }
        }
}

// Scales R, G and B by percent, capped at 255, and keeps the low alpha byte. For example,
// 0x3070C0FF at 125 gives 0x3C8CF0FF (48 to 60, 112 to 140, 192 to 240).
uint32_t Scale(uint32_t rgba, unsigned percent) {
    uint32_t out = rgba & 0xFF;
    for (int shift = 8; shift < 32; shift += 8)
        out |= std::min(255u, ((rgba >> shift) & 0xFF) * percent / 100) << shift;
    return out;
}

// A small raster for the link pictures: RGBA rows, shapes filled by a test per pixel.
struct Canvas {
    uint32_t width, height;
    std::string rows;
    // Rows start zeroed, which is fully transparent.
    Canvas(uint32_t w, uint32_t h) : width(w), height(h), rows(size_t(w) * h * 4, '\0') {}
    void Put(int x, int y, uint32_t rgba) {
        // Pixels outside the canvas are dropped, so shapes may run past the edges.
        if (x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height) return;
        char* p = &rows[(size_t(y) * width + uint32_t(x)) * 4];
        for (int i = 0; i < 4; ++i) p[i] = char((rgba >> (24 - 8 * i)) & 0xFF);
    }
    template <typename Inside>
    void Fill(int x0, int y0, int x1, int y1, uint32_t rgba, Inside inside) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (inside(x, y)) Put(x, y, rgba);
    }
};

uint32_t Grey(uint32_t rgba) {
    const unsigned r = (rgba >> 24) & 0xFF, g = (rgba >> 16) & 0xFF, b = (rgba >> 8) & 0xFF;
    // Weights R, G and B at 30, 59 and 11 percent and keeps alpha. For example, 0x3070C0 gives
    // (1440 + 6608 + 2112) / 100 = 101 on every channel.
    const unsigned v = (r * 30 + g * 59 + b * 11) / 100;
    return v << 24 | v << 16 | v << 8 | (rgba & 0xFF);
}

// One 64 x 32 button at (x0, y0): a rounded face with a lighter top half and a darker rim,
// and the sign in white (grey when disabled), pushed one pixel down and right.
void DrawLinkButton(Canvas& c, int x0, int y0, int sign, uint32_t colour, int state) {
    // The state (0 to 3) picks the tint; the disabled face is greyed after tinting.
    const unsigned tint[4] = {100, 125, 75, 100};  // Normal, Hover, Pushed, Disable
    uint32_t face = Scale(colour, tint[state]);
    if (state == 3) face = Grey(face);
    const uint32_t rim = Scale(face, 55), top = Scale(face, 118);
    const uint32_t ink = state == 3 ? 0xB0B0B0FF : 0xFFFFFFFF;
    // Tests a rectangle shrunk by inset on each side, with corner radius 6 - inset. dx and dy
    // measure how far a pixel lies beyond the corner circle's centre and are zero along the
    // straight edges. Inset 0 has radius 6 and inset 2 has radius 4, leaving a 2-pixel rim.
    auto rounded = [&](int x, int y, int inset) {
        const int l = x0 + inset, t = y0 + inset, r = x0 + 63 - inset, b = y0 + 31 - inset, k = 6 - inset;
        const int dx = x < l + k ? l + k - x : (x > r - k ? x - (r - k) : 0);
        const int dy = y < t + k ? t + k - y : (y > b - k ? y - (b - k) : 0);
        return x >= l && x <= r && y >= t && y <= b && dx * dx + dy * dy <= k * k;
    };
    // The order matters: the rim fills the whole shape, the face overwrites its inside, and the
    // top overwrites the upper half of that inside.
    c.Fill(x0, y0, x0 + 64, y0 + 32, rim, [&](int x, int y) { return rounded(x, y, 0); });
    c.Fill(x0, y0, x0 + 64, y0 + 32, face, [&](int x, int y) { return rounded(x, y, 2); });
    c.Fill(x0, y0, x0 + 64, y0 + 16, top, [&](int x, int y) { return rounded(x, y, 2); });
    // The pushed state (2) moves the sign's centre one pixel right and down.
    const int cx = x0 + 32 + (state == 2), cy = y0 + 16 + (state == 2);
    if (sign == 0) {  // a page with lines of text
        c.Fill(cx - 7, cy - 10, cx + 8, cy + 11, ink, [](int, int) { return true; });
        for (int line = 0; line < 4; ++line)
            c.Fill(cx - 4, cy - 6 + 4 * line, cx + (line == 3 ? 2 : 5), cy - 4 + 4 * line, rim, [](int, int) { return true; });
    } else if (sign == 1) {  // a house
        // The roof widens by one pixel on each side per row down from cy - 11, reaching a half
        // width of 10 at cy - 1. The walls follow, then a door in the rim colour.
        c.Fill(cx - 12, cy - 11, cx + 13, cy, ink, [&](int x, int y) { return std::abs(x - cx) <= y - (cy - 11); });
        c.Fill(cx - 8, cy, cx + 9, cy + 11, ink, [](int, int) { return true; });
        c.Fill(cx - 2, cy + 3, cx + 3, cy + 11, rim, [](int, int) { return true; });
    } else {  // a globe: its outline, the equator and a meridian
        c.Fill(cx - 11, cy - 11, cx + 12, cy + 12, ink, [&](int x, int y) {
            const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const int e = 100 * (x - cx) * (x - cx) / 16 + (y - cy) * (y - cy);  // an ellipse 4 x 10
            // A ring between squared radii 72 and 110, plus, within radius 10, the centre row and
            // an elliptic band for the meridian.
            return (d <= 110 && d >= 72) || (d <= 100 && (std::abs(y - cy) <= 0 || (e <= 110 && e >= 64)));
        });
    }
}

}  // namespace

std::string LinkSheetPng(size_t count) {
    const uint32_t colours[3] = {0x3070C0FF, 0x30A060FF, 0xD08030FF};
    // The width of 256 holds the four 64-pixel cells. The height is at least 1, so a count of 0
    // still gives a 256 x 1 transparent picture.
    Canvas c(256, std::max<uint32_t>(1, 32 * uint32_t(count)));
    for (size_t i = 0; i < count; ++i)
        for (int s = 0; s < 4; ++s) DrawLinkButton(c, s * 64, int(i) * 32, int(i % 3), colours[i % 3], s);
    return EncodePng(c.width, c.height, c.rows);
}

std::string FramedPng(uint32_t width, uint32_t height, uint32_t rgba) {
    std::string rows(size_t(width) * height * 4, '\0');
    FillCell(rows, width, 0, 0, width, height, rgba);
    return EncodePng(width, height, rows);
}

std::string ButtonSheetPng(size_t count, uint32_t rgba, uint32_t bkHeight, uint32_t bkRgba) {
    // The width is 300 whenever a background is asked for, so its 300-pixel cell fits, and 256
    // otherwise. The height is 32 per entry plus bkHeight, or 1 when both are zero.
    const uint32_t width = std::max<uint32_t>(256, bkHeight ? 300 : 0);
    const uint32_t height = 32 * uint32_t(count) + bkHeight + (count == 0 && bkHeight == 0 ? 1 : 0);
    std::string rows(size_t(width) * height * 4, '\0');
    const unsigned tint[4] = {100, 130, 70, 45};  // Normal, Hover, Pushed, Disable
    for (size_t i = 0; i < count; ++i)
        for (uint32_t s = 0; s < 4; ++s) FillCell(rows, width, s * 64, uint32_t(i) * 32, 64, 32, Scale(rgba, tint[s]));
    // The background starts right below the last row, at y = 32 * count, the same place
    // ServeWebLinks puts "bk".
    if (bkHeight) FillCell(rows, width, 0, 32 * uint32_t(count), 300, bkHeight, bkRgba);
    return EncodePng(width, height, rows);
}

// Names, picture and image names are inserted as they are, so they must hold nothing that needs
// XML escaping.
std::string ImagesetText(const std::string& name, const std::string& picture, const std::vector<StubImage>& images) {
    std::string out = "<?xml version=\"1.0\" ?>\n<Imageset version=\"2\" name=\"" + name + "\" imagefile=\"" + picture +
                      "\" nativeHorzRes=\"800\" nativeVertRes=\"600\" autoScaled=\"false\">\n";
    for (const StubImage& i : images)
        out += "    <Image name=\"" + i.name + "\" xPos=\"" + std::to_string(i.x) + "\" yPos=\"" + std::to_string(i.y) +
               "\" width=\"" + std::to_string(i.w) + "\" height=\"" + std::to_string(i.h) + "\" />\n";
    return out + "</Imageset>\n";
}

std::string WebLinksConfigText(const WebLinksSite& site, const std::string& base) {
    const std::string folder = base + site.basePath;
    std::string out;
    // count matches the number of link sections, which are numbered config0, config1 and so on
    // from 0.
    Section(out, "cfg", {{"count", std::to_string(site.links.size())},
                         {"imageseturl", folder + "/links/TvxLinks"},
                         {"tgaurl", folder + "/links/TvxLinks.png"}});
    for (size_t i = 0; i < site.links.size(); ++i) LinkSection(out, "config" + std::to_string(i), site.links[i]);
    Section(out, "livestreaming", {{"livestreamurl", site.liveStreamUrl}});
    Section(out, "lottery", {{"targeturl", site.lotteryUrl}});
    Section(out, "act", {{"count", std::to_string(site.activities.size())},
                         {"imageseturl", folder + "/act/TvxAct"},
                         {"tgaurl", folder + "/act/TvxAct.png"},
                         {"tgacrc", ""}});
    for (size_t i = 0; i < site.activities.size(); ++i)
        LinkSection(out, "activity" + std::to_string(i), site.activities[i]);
    Section(out, "watch_adv", {{"tgaurl", folder + "/adv/TvxAdv.png"}, {"targeturl", "http://127.0.0.1/adv.html"}, {"cmd", "0"}});
    return out;
}

void ServeWebLinks(WebServer& server, const WebLinksSite& site) {
    const std::string base = server.BaseUrl().substr(0, server.BaseUrl().size() - 1);
    const std::string folder = site.basePath;
    // Each path gets a single-reply script, so every request to it gets the same reply.
    server.Script(folder + "/config_ol2.txt", Answer(200, WebLinksConfigText(site, base)));
    server.Script(folder + "/links/TvxLinks.txt",
                  Answer(200, ImagesetText("TvxLinks", "TvxLinks.png", ButtonImages("TvxLinks", site.links.size(), 0))));
    server.Script(folder + "/links/TvxLinks.png", Answer(200, LinkSheetPng(site.links.size())));
    // The TvxAct picture always has a 200-pixel background strip; activityBackground only decides
    // whether the image set names it.
    std::vector<StubImage> act = ButtonImages("TvxAct", site.activities.size(), 0);
    const int bkTop = 32 * int(site.activities.size());
    if (site.activityBackground) act.push_back({"bk", 0, bkTop, 300, 200});
    server.Script(folder + "/act/TvxAct.txt", Answer(200, ImagesetText("TvxAct", "TvxAct.png", act)));
    server.Script(folder + "/act/TvxAct.png",
                  Answer(200, ButtonSheetPng(site.activities.size(), 0xE0B040FF, 200, 0xC06030FF)));
    server.Script(folder + "/adv/TvxAdv.png", Answer(200, FramedPng(64, 64, 0x30A050FF)));
}

Reply LiveInfoReply(const Request& request, const std::string& key, int result, const std::string& auth) {
    // The name is signed as sent before encoding: the decoded query value.
    const std::string text = "app_id=" + request.Query("app_id") + "&username=" + request.Query("username") +
                             "&user_id=" + request.Query("user_id") + "&session_id=" + request.Query("session_id");
    // A missing or mismatching sign gives result 3 with an empty auth. The comparison is exact, so
    // the sign must be lowercase hex. Query returns the decoded value of the first matching key.
    if (!request.HasQuery("sign") || request.Query("sign") != StubMd5Hex(text + key)) return Answer(200, "result=3,auth=");
    return Answer(200, "result=" + std::to_string(result) + ",auth=" + auth);
}

}  // namespace webstub
