// Draws the avatar image sets as numbered tiles at build time: for each of Avatar,
// AvaBgMel, AvatarAdd and AvaBgMelAdd a PNG and its .imageset file in the output folder.
// Each tile carries its picture's name in a small pixel font, so a screenshot shows which
// picture a widget chose. Usage: avatar-tiles <output folder>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each tile is a 64-pixel square, and a sheet row holds 16 of them, so every sheet is 1024 pixels
// wide.
constexpr int kTile = 64;
constexpr int kColumns = 16;

// The fields are in the byte order that PNG colour type 6 stores for each pixel.
struct Rgba {
    uint8_t r, g, b, a;
};

// 3 x 5 glyphs, one row per 3 bits (top first).
const char* Glyph(char c) {
    // A character without a pattern draws nothing but still advances the pen, so it shows as a
    // space.
    switch (c) {
        case '0': return "111101101101111";
        case '1': return "010110010010111";
        case '2': return "111001111100111";
        case '3': return "111001111001111";
        case '4': return "101101111001001";
        case '5': return "111100111001111";
        case '6': return "111100111101111";
        case '7': return "111001001001001";
        case '8': return "111101111101111";
        case '9': return "111101111001111";
        case 'c': return "000111100100111";
        case 'd': return "001111101101111";
        case 'f': return "011100110100100";
        case 'b': return "100111101101111";
        case '-': return "000000111000000";
        case 'x': return "000101010101000";
        default: return "000000000000000";
    }
}

// An RGBA canvas with tiles laid out row by row. Its height rounds the tile count up to whole
// rows: Avatar's 83 pictures need 6 rows (384 pixels), and AvatarAdd's 137 need 9 rows (576
// pixels).
class Sheet {
public:
    explicit Sheet(int count) : width_(kTile * kColumns), height_(kTile * ((count + kColumns - 1) / kColumns)) {
        // Tiles past the last picture in the final row stay transparent.
        pixels_.assign(size_t(width_) * height_, Rgba{0, 0, 0, 0});
    }
    int width() const { return width_; }
    int height() const { return height_; }
    // There is no clipping, so callers must keep the rectangle inside the sheet.
    void Fill(int x0, int y0, int w, int h, Rgba c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) pixels_[size_t(y) * width_ + x] = c;
    }
    // Each lit glyph cell becomes a scale-by-scale square. The advance of 4*scale leaves one blank
    // column between characters, so "c12" at scale 4 spans 44 pixels.
    void Text(int x, int y, const std::string& text, int scale, Rgba c) {
        for (char ch : text) {
            const char* g = Glyph(ch);
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (g[row * 3 + col] == '1') Fill(x + col * scale, y + row * scale, scale, scale, c);
            x += 4 * scale;
        }
    }
    bool WritePng(const std::string& path) const {
        std::vector<uint8_t> raw;
        raw.reserve(size_t(height_) * (1 + width_ * 4));
        for (int y = 0; y < height_; ++y) {
            // Each scanline starts with PNG filter byte 0, so a row is 1 + width*4 bytes.
            raw.push_back(0);
            for (int x = 0; x < width_; ++x) {
                const Rgba& p = pixels_[size_t(y) * width_ + x];
                raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
            }
        }
        // compressBound gives the worst-case size. compress2 writes a zlib stream, which is the
        // form IDAT data takes, and the vector is then trimmed to the real length.
        uLongf packedSize = compressBound(uLong(raw.size()));
        std::vector<uint8_t> packed(packedSize);
        if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
        packed.resize(packedSize);
        std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // A chunk is its big-endian data length, the type and the data, then a CRC. The CRC covers
        // the type and data but not the length, which is why it starts at start.
        auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
            auto be32 = [&out](uint32_t v) {
                for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
            };
            be32(uint32_t(data.size()));
            const size_t start = out.size();
            out.insert(out.end(), type, type + 4);
            out.insert(out.end(), data.begin(), data.end());
            be32(uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
        };
        std::vector<uint8_t> header;
        for (uint32_t v : {uint32_t(width_), uint32_t(height_)})
            for (int s = 24; s >= 0; s -= 8) header.push_back(uint8_t(v >> s));
        // The five bytes are bit depth 8, colour type 6, then compression, filter and interlace
        // methods 0.
        header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
        chunk("IHDR", header);
        chunk("IDAT", packed);
        chunk("IEND", {});
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        // The file is closed in every case, and a failing fclose counts as a failure because
        // buffered bytes are flushed there.
        return std::fclose(f) == 0 && ok;
    }

private:
    int width_, height_;
    std::vector<Rgba> pixels_;
};

enum class Look { Frame, Character, Background };

struct Picture {
    std::string name;   // the image's name in its set
    std::string label;  // what the tile shows
    Look look;
};

// Picture i goes to column i%16 and row i/16, so i=17 lands at (64, 64). Its Image entry records
// the same position so the name maps to its tile. The PNG is written first, and its failure leaves
// no .imageset behind.
bool WriteSet(const std::string& folder, const std::string& set, Rgba colour, const std::vector<Picture>& pictures) {
    Sheet sheet(int(pictures.size()));
    std::string xml = "<?xml version=\"1.0\" ?>\n<!-- Generated at build time: numbered tiles. -->\n";
    xml += "<Imageset version=\"2\" name=\"" + set + "\" imagefile=\"" + set +
           ".png\" nativeHorzRes=\"800\" nativeVertRes=\"600\" autoScaled=\"false\">\n";
    const Rgba ink{255, 255, 255, 255};
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int x = int(i % kColumns) * kTile, y = int(i / kColumns) * kTile;
        const std::string& label = pictures[i].label;
        // Labels of up to 3 characters use 12x20-pixel glyphs and longer ones 6x10. The trailing
        // gap is subtracted, so "c12" is 44 wide and starts 10 pixels in and 22 down.
        const int scale = label.size() <= 3 ? 4 : 2;
        const int textWidth = int(label.size()) * 4 * scale - scale;
        const Rgba border{230, 200, 40, 255};
        switch (pictures[i].look) {
            // The label sits at scale 1 just inside the 5-pixel border.
            case Look::Frame:  // a border, open inside so the character shows through
                sheet.Fill(x, y, kTile, 5, border);
                sheet.Fill(x, y + kTile - 5, kTile, 5, border);
                sheet.Fill(x, y, 5, kTile, border);
                sheet.Fill(x + kTile - 5, y, 5, kTile, border);
                sheet.Text(x + 7, y + 7, label, 1, ink);
                break;
            case Look::Character:
                // A 2-pixel transparent margin separates neighbouring character tiles.
                sheet.Fill(x + 2, y + 2, kTile - 4, kTile - 4, colour);
                sheet.Text(x + (kTile - textWidth) / 2, y + (kTile - 5 * scale) / 2, label, scale, ink);
                break;
            case Look::Background:
                sheet.Fill(x, y, kTile, kTile, colour);
                // The label sits at the bottom-left corner: 3 pixels in and 51 pixels down.
                sheet.Text(x + 3, y + kTile - 5 * 2 - 3, label, 2, ink);
                break;
        }
        xml += "    <Image name=\"" + pictures[i].name + "\" xPos=\"" + std::to_string(x) + "\" yPos=\"" +
               std::to_string(y) + "\" width=\"" + std::to_string(kTile) + "\" height=\"" +
               std::to_string(kTile) + "\" />\n";
    }
    xml += "</Imageset>\n";
    if (!sheet.WritePng(folder + "/" + set + ".png")) return false;
    FILE* f = std::fopen((folder + "/" + set + ".imageset").c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    return std::fclose(f) == 0 && ok;
}

// Characters "avac<n>_1" (one stage) and "avad<n>_<1..3>", labelled "c<n>" / "d<n>-<stage>".
void AddCharacters(std::vector<Picture>& pictures, int count) {
    // count gives 4*count pictures, all "c" tiles first and then three stages per "d", so 19 gives
    // 76.
    for (int n = 1; n <= count; ++n)
        pictures.push_back({"avac" + std::to_string(n) + "_1.png", "c" + std::to_string(n), Look::Character});
    for (int n = 1; n <= count; ++n)
        for (int stage = 1; stage <= 3; ++stage)
            pictures.push_back({"avad" + std::to_string(n) + "_" + std::to_string(stage) + ".png",
                                "d" + std::to_string(n) + "-" + std::to_string(stage), Look::Character});
}

std::vector<Picture> Backgrounds(int count, bool withDefault) {
    std::vector<Picture> pictures;
    for (int n = 1; n <= count; ++n)
        pictures.push_back({"background" + std::to_string(n) + ".png", "b" + std::to_string(n), Look::Background});
    // The default background "bx" is placed after the numbered ones.
    if (withDefault) pictures.push_back({"backgrounddef.png", "bx", Look::Background});
    return pictures;
}

}  // namespace

int main(int argc, char** argv) {
    // The exit status is 2 for a wrong argument count, 1 when a set cannot be written, and 0
    // otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // Avatar holds the frames and the first characters; AvatarAdd the others and the default.
    std::vector<Picture> avatar, avatarAdd;
    // Frames are added before any character, so they take tiles 0 to 6 of Avatar.
    for (int n = 1; n <= 6; ++n)
        avatar.push_back({"frame" + std::to_string(n) + ".png", "f" + std::to_string(n), Look::Frame});
    avatar.push_back({"framedef.png", "fx", Look::Frame});
    AddCharacters(avatar, 19);
    AddCharacters(avatarAdd, 34);
    avatarAdd.push_back({"avac_def.png", "cx", Look::Character});
    // The set colour fills only Character and Background tiles, while frames keep the fixed yellow
    // border. The && chain stops at the first set that fails, so later sets are not written.
    const bool ok = WriteSet(folder, "Avatar", Rgba{40, 110, 200, 255}, avatar) &&
                    WriteSet(folder, "AvatarAdd", Rgba{150, 60, 170, 255}, avatarAdd) &&
                    WriteSet(folder, "AvaBgMel", Rgba{30, 130, 70, 255}, Backgrounds(3, true)) &&
                    WriteSet(folder, "AvaBgMelAdd", Rgba{170, 110, 30, 255}, Backgrounds(12, false));
    if (!ok) std::fprintf(stderr, "avatar-tiles: cannot write into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
