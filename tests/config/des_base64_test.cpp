/*
 * Checks the DES and Base64 routines against published vectors, against a reference cipher written
 * in this file, and against their own error and size rules. The DES tests run the module in two
 * modes. StandardPermutation switches on standard DES for one scope. The other tests expect the
 * default variant, which the reference reproduces when its P step is off. Encrypt, Encode and
 * Decode wrap the C-style calls so each test compares hex or text strings. They prefill buffers
 * with marker bytes, so a write past the reported length shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "base/Des.h"

namespace {

// Turns each pair of hex digits into one byte. A trailing single digit is ignored, so "ABC" gives
// {0xAB}.
std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes each byte as two uppercase hex digits, high nibble first, so 0x3F becomes "3F", the same
// case as the vector tables.
std::string ToHex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// Runs the module over in and returns the whole output buffer as hex. The buffer is rounded up to
// whole 8-byte blocks, so 9 input bytes give 16, and it is prefilled with 0xEE so a block the
// module skips shows in the result. A nonzero return is recorded as a failure, but the hex is
// still returned.
std::string Encrypt(const std::string& key, const std::vector<uint8_t>& in, bool decrypt = false) {
    std::vector<uint8_t> out((in.size() + 7) / 8 * 8, 0xEE);
    uint32_t r = decrypt ? DesDecrypt(in.data(), int32_t(in.size()), out.data(), key.c_str())
                         : DesEncrypt(in.data(), int32_t(in.size()), out.data(), key.c_str());
    EXPECT_EQ(r, 0u);
    return ToHex(out.data(), out.size());
}

// A second DES written the textbook way (one byte per bit), so a fault in the module's
// bit arithmetic is not repeated here. `withP` chooses the standard cipher function.
struct ReferenceDes {
    // Expands bytes into one int per bit, most significant bit first, so bit 1 in the tables is
    // the top bit of byte 0.
    static std::vector<int> Bits(const uint8_t* bytes, int n) {
        std::vector<int> bits;
        for (int i = 0; i < n; ++i)
            for (int b = 7; b >= 0; --b) bits.push_back((bytes[i] >> b) & 1);
        return bits;
    }
    // Reads in at each 1-based table entry. The output is as long as the table, so the same call
    // permutes, expands or shrinks.
    static std::vector<int> Pick(const std::vector<int>& in, const std::vector<int>& table) {
        std::vector<int> out;
        for (int t : table) out.push_back(in[t - 1]);
        return out;
    }
    // Encrypts or decrypts one 8-byte block in place through 16 Feistel rounds. Decryption is the
    // same walk with the subkeys taken in reverse order.
    static void Block(const uint8_t key[8], uint8_t data[8], bool decrypt, bool withP) {
        static const std::vector<int> ip = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                            62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                            57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                            61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
        static const std::vector<int> pc1 = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                             10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                             63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                             14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
        static const std::vector<int> pc2 = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                             23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                             41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                             44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
        static const std::vector<int> e = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                           12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                           22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
        static const std::vector<int> p = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
        static const int s[8][4][16] = {
            {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7}, {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
             {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0}, {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
            {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10}, {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
             {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15}, {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
            {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8}, {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
             {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7}, {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
            {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15}, {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
             {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4}, {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
            {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9}, {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
             {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14}, {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
            {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11}, {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
             {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6}, {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
            {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1}, {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
             {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2}, {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
            {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7}, {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
             {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8}, {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};
        static const int shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

        // cd holds the 56 key bits chosen by pc1: C is cd[0..27] and D is cd[28..55], and the two
        // halves rotate separately. pc1 lists no multiple of 8, so the low bit of each key byte is
        // never read.
        std::vector<int> cd = Pick(Bits(key, 8), pc1);
        std::vector<std::vector<int>> k(16);
        for (int r = 0; r < 16; ++r) {
            // Rotates C and D left by one bit per pass, shifts[r] passes in round r. All 16
            // subkeys are built first so decryption can index them backwards.
            for (int n = 0; n < shifts[r]; ++n) {
                int c0 = cd[0], d0 = cd[28];
                for (int i = 0; i < 27; ++i) { cd[i] = cd[i + 1]; cd[28 + i] = cd[29 + i]; }
                cd[27] = c0;
                cd[55] = d0;
            }
            k[r] = Pick(cd, pc2);
        }
        std::vector<int> b = Pick(Bits(data, 8), ip);
        std::vector<int> l(b.begin(), b.begin() + 32), rr(b.begin() + 32, b.end());
        for (int r = 0; r < 16; ++r) {
            // Expands the 32-bit right half to 48 bits with e, then mixes in this round's subkey.
            std::vector<int> x = Pick(rr, e);
            const std::vector<int>& sub = k[decrypt ? 15 - r : r];
            for (int i = 0; i < 48; ++i) x[i] ^= sub[i];
            std::vector<int> f;
            for (int box = 0; box < 8; ++box) {
                const int* g = &x[6 * box];
                // The outer bits of each 6-bit group pick the row and the middle four pick the
                // column: g = 1,0,1,1,0,1 gives row 3, column 6. The 4-bit result is appended most
                // significant bit first.
                int v = s[box][g[0] * 2 + g[5]][g[1] * 8 + g[2] * 4 + g[3] * 2 + g[4]];
                for (int bit = 3; bit >= 0; --bit) f.push_back((v >> bit) & 1);
            }
            // Without P, the concatenated S-box outputs go straight into the XOR. This is the
            // variant the module uses by default.
            if (withP) f = Pick(f, p);
            std::vector<int> next(32);
            for (int i = 0; i < 32; ++i) next[i] = l[i] ^ f[i];
            l = rr;
            rr = next;
        }
        // Putting the right half before the left undoes the swap of the last round.
        std::vector<int> pre(rr);
        pre.insert(pre.end(), l.begin(), l.end());
        std::vector<int> fp(64);
        for (int i = 0; i < 64; ++i) fp[ip[i] - 1] = pre[i];  // the final permutation undoes IP
        // Packs the 64 bits back into bytes, first bit into the top of byte 0.
        for (int i = 0; i < 8; ++i) {
            data[i] = 0;
            for (int b2 = 0; b2 < 8; ++b2) data[i] = uint8_t(data[i] << 1 | fp[8 * i + b2]);
        }
    }
};

// Switches the module to standard DES while the object lives and back to the variant when it goes
// out of scope, so the tests after it still see the default mode.
struct StandardPermutation {
    StandardPermutation() { DesUseStandardPermutation(true); }
    ~StandardPermutation() { DesUseStandardPermutation(false); }
};

// Published DES vectors: the classic worked example, the "Now is the time" text, and rows
// of the NIST variable-plaintext, variable-key and S-box tables.
const struct Kat { const char* key; const char* plain; const char* cipher; } kKats[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
     "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
};

TEST(Des, PublishedVectorsWithStandardPermutation) {
    StandardPermutation standard;
    // Each row is checked three ways: module encryption, module decryption back to the plaintext,
    // and the reference on the first block.
    for (const Kat& k : kKats) {
        std::vector<uint8_t> plain = Hex(k.plain);
        EXPECT_EQ(Encrypt(k.key, plain), k.cipher) << k.key;
        EXPECT_EQ(Encrypt(k.key, Hex(k.cipher), true), k.plain) << k.key;
        // The reference agrees on every row, so it may vouch for the variant below.
        uint8_t key[8], block[8];
        std::memcpy(key, Hex(k.key).data(), 8);
        std::memcpy(block, plain.data(), 8);
        ReferenceDes::Block(key, block, false, true);
        // The reference handles one block, so only the first 16 hex digits of the cipher are
        // compared. For the 24-byte row, the other two blocks rest on the module checks above.
        EXPECT_EQ(ToHex(block, 8), std::string(k.cipher).substr(0, 16)) << k.key;
    }
}

TEST(Des, VariantWithoutPermutationP) {
    // Pinned outputs of the variant, then many blocks checked against the reference.
    EXPECT_NE(Encrypt("133457799BBCDFF1", Hex("0123456789ABCDEF")), "85E813540F0AB405");
    // The fixed seed gives the same 200 keys and blocks on every run, so a failing key printed by
    // an assertion can be replayed.
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        uint8_t key[8], block[8];
        for (auto& b : key) b = uint8_t(rng());
        for (auto& b : block) b = uint8_t(rng());
        std::string keyText = ToHex(key, 8);
        std::vector<uint8_t> plain(block, block + 8);
        uint8_t expect[8];
        std::memcpy(expect, block, 8);
        ReferenceDes::Block(key, expect, false, false);
        std::string cipher = Encrypt(keyText, plain);
        // ASSERT stops at the first mismatch instead of reporting up to 200 failures.
        ASSERT_EQ(cipher, ToHex(expect, 8)) << keyText;
        // Decrypting the reference's own cipher must restore the block, and so must the module's
        // decryption of the module's cipher.
        ReferenceDes::Block(key, expect, true, false);
        ASSERT_EQ(ToHex(expect, 8), ToHex(block, 8));
        ASSERT_EQ(Encrypt(keyText, Hex(cipher), true), ToHex(block, 8));
    }
}

TEST(Des, PinnedVariantVectors) {
    // Derived once from the reference above; they keep data the program stored readable.
    const Kat pinned[] = {
        {"4627380154726831", "0000000000000000", "0591BFF03B866BF5"},
        {"133457799BBCDFF1", "0123456789ABCDEF", "1C3BA44396E4779D"},
        {"0101010101010101", "8000000000000000", "9AD699B56FA2B9A1"},
    };
    for (const Kat& k : pinned) {
        // Both directions are checked, so data sealed under the variant can still be read back.
        EXPECT_EQ(Encrypt(k.key, Hex(k.plain)), k.cipher) << k.key;
        EXPECT_EQ(Encrypt(k.key, Hex(k.cipher), true), k.plain) << k.key;
    }
}

TEST(Des, KeyTextRules) {
    const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each of these key texts must be rejected: 15 digits, 17 digits, a non-hex digit, empty text
    // and a leading space.
    for (const char* bad : {"462738015472683", "46273801547268311", "462738015472683G", "", " 627380154726831"}) {
        uint8_t out[8];
        // 0xAB marks the output, so the loop below can show that a rejected key writes nothing.
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(DesEncrypt(in, 8, out, bad), kDesBadKey) << bad;
        EXPECT_EQ(DesDecrypt(in, 8, out, bad), kDesBadKey) << bad;
        EXPECT_EQ(DesSetKey(bad), kDesBadKey) << bad;
        for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
    }
    // A null key text is reported as a bad key even when the output buffer is null too.
    EXPECT_EQ(DesEncrypt(in, 8, nullptr, nullptr), kDesBadKey);
    EXPECT_EQ(DesSetKey("0123456789abcdef"), 0u);
    std::vector<uint8_t> v(in, in + 8);
    // Hex digits are case-insensitive: the lowercase and uppercase spellings of one key give the
    // same cipher.
    EXPECT_EQ(Encrypt("a1b2c3d4e5f6a7b8", v), Encrypt("A1B2C3D4E5F6A7B8", v));
}

TEST(Des, PartialLastBlockIsZeroFilled) {
    const char nine[] = "ninebytes";
    uint8_t enc[16], dec[16];
    std::memset(enc, 0xEE, sizeof enc);
    // The 9 input bytes are encrypted as two blocks, so enc must hold 16 bytes.
    ASSERT_EQ(DesEncrypt(nine, 9, enc, "4627380154726831"), 0u);
    ASSERT_EQ(DesDecrypt(enc, 16, dec, "4627380154726831"), 0u);
    EXPECT_EQ(std::memcmp(dec, nine, 9), 0);
    // The 7 bytes after the input decrypt to zero, which shows the short last block was
    // zero-filled before encryption.
    for (int i = 9; i < 16; ++i) EXPECT_EQ(dec[i], 0) << i;
    // Only the rounded-up length is written.
    uint8_t guard[24];
    std::memset(guard, 0xEE, sizeof guard);
    ASSERT_EQ(DesEncrypt(nine, 9, guard, "4627380154726831"), 0u);
    for (int i = 16; i < 24; ++i) EXPECT_EQ(guard[i], 0xEE);
    // A zero length succeeds; a negative length returns 1.
    EXPECT_EQ(DesEncrypt(nine, 0, guard, "4627380154726831"), 0u);
    EXPECT_EQ(DesEncrypt(nine, -1, guard, "4627380154726831"), 1u);
}

// Encodes bytes and returns the text, or "<fail>" on a nonzero return. The buffer holds 8 bytes
// more than Base64EncodeNeeds reports and is filled with 0x7F, so the strlen check proves a NUL
// sits exactly at the returned size. size goes in as the capacity (room when given, else the whole
// buffer) and comes out as the text length.
std::string Encode(const std::string& bytes, int32_t room = -1) {
    std::vector<char> out(size_t(Base64EncodeNeeds(uint32_t(bytes.size())) + 8), '\x7F');
    int32_t size = room < 0 ? int32_t(out.size()) : room;
    if (Base64Encode(bytes.data(), uint32_t(bytes.size()), out.data(), &size) != 0) return "<fail>";
    EXPECT_EQ(std::strlen(out.data()), size_t(size));
    return std::string(out.data(), size_t(size));
}

// Decodes text with room passed in size as the capacity; one extra byte is allocated beyond it. On
// success, size holds the decoded length.
bool Decode(const std::string& text, std::string* bytes, uint32_t room = 4096) {
    std::vector<char> out(room + 1);
    uint32_t size = room;
    if (Base64Decode(text.data(), int32_t(text.size()), out.data(), &size) != 0) return false;
    bytes->assign(out.data(), size);
    return true;
}

TEST(Base64, EncodingAndLineBreaks) {
    EXPECT_EQ(Encode(""), "");
    EXPECT_EQ(Encode("", 5), "");
    EXPECT_EQ(Encode("", 4), "<fail>");
    // Each non-empty encoding here ends with a line feed. One or two input bytes leave a last
    // group padded with two or one '='.
    EXPECT_EQ(Encode("f"), "Zg==\n");
    EXPECT_EQ(Encode("fo"), "Zm8=\n");
    EXPECT_EQ(Encode("foo"), "Zm9v\n");
    EXPECT_EQ(Encode("foobar"), "Zm9vYmFy\n");

    // 54 bytes are 18 groups of 3, exactly 72 characters, so the only line feed is the final one
    // at index 72.
    std::string b54(54, '\xFB');
    std::string e54 = Encode(b54);
    EXPECT_EQ(e54.size(), 73u);
    EXPECT_EQ(e54.find('\n'), 72u);

    // 55 bytes run one byte past the first line. That gives 72 characters, a line feed, "eA==" for
    // the last 'x' and a closing line feed: 78 characters in all.
    std::string e55 = Encode(std::string(55, 'x'));
    ASSERT_EQ(e55.size(), 78u);
    EXPECT_EQ(e55[72], '\n');
    EXPECT_EQ(e55.substr(73), "eA==\n");

    // The size rule: exactly n + 1 passes, one less fails and leaves the buffer alone.
    uint32_t need = uint32_t(Base64EncodeNeeds(55));
    EXPECT_NE(Encode(std::string(55, 'x'), int32_t(need)), "<fail>");
    EXPECT_EQ(Encode(std::string(55, 'x'), int32_t(need) - 1), "<fail>");
    int32_t size = 100;
    // A null output buffer or a null size pointer returns 1.
    EXPECT_EQ(Base64Encode("a", 1, nullptr, &size), 1u);
    char buf[16];
    EXPECT_EQ(Base64Encode("a", 1, buf, nullptr), 1u);
}

TEST(Base64, DecodingSkipsAndPads) {
    std::string out;
    ASSERT_TRUE(Decode("Zm9vYmFy", &out));
    EXPECT_EQ(out, "foobar");
    ASSERT_TRUE(Decode("Zm9vYg==", &out));
    EXPECT_EQ(out, "foob");
    ASSERT_TRUE(Decode("Zm9vYmE=", &out));
    EXPECT_EQ(out, "fooba");
    // Characters outside the alphabet, such as spaces, CR, LF, tab and '!', are skipped rather
    // than rejected.
    ASSERT_TRUE(Decode(" Zm9v\r\nYm\tFy !", &out));
    EXPECT_EQ(out, "foobar");
    // "=" inside the text decodes as a zero value, it does not end the text.
    ASSERT_TRUE(Decode("Zg==Zm8=", &out));
    // Traced: "Zg==" gives 'f' and two zero bytes, because '=' inside the text decodes as zero.
    // "Zm8=" then gives "fo" with its trailing '=' trimmed, five bytes in all.
    EXPECT_EQ(out, std::string("f\0\0fo", 5));

    // Text with no alphabet characters fails, so an empty encoding cannot be decoded.
    EXPECT_FALSE(Decode("", &out));
    EXPECT_FALSE(Decode("\n\n", &out));
    EXPECT_FALSE(Decode("Zm9vY", &out));  // five alphabet characters
    EXPECT_FALSE(Decode("Zm9vYmFy", &out, 5));  // room for fewer than 6 bytes
    EXPECT_TRUE(Decode("Zm9vYmFy", &out, 6));
    uint32_t size = 10;
    // As in encoding, a null output, a null size pointer or a negative length returns 1.
    EXPECT_EQ(Base64Decode("Zm9v", 4, nullptr, &size), 1u);
    char buf[8];
    EXPECT_EQ(Base64Decode("Zm9v", 4, buf, nullptr), 1u);
    EXPECT_EQ(Base64Decode("Zm9v", -4, buf, &size), 1u);
}

TEST(Base64, RoundTripWithAndWithoutLineFeeds) {
    std::mt19937 rng(3);
    // The sizes sit around the 54-byte line length and on both sides of multiples of 3, plus two
    // inputs long enough to span several lines.
    for (uint32_t n : {0u, 1u, 2u, 3u, 53u, 54u, 55u, 56u, 200u, 2048u}) {
        std::string bytes(n, '\0');
        for (auto& c : bytes) c = char(rng());
        std::string text = Encode(bytes);
        std::string back;
        // Empty input encodes to empty text, which the decoder rejects, so n == 0 only checks that
        // rejection.
        if (n == 0) {
            EXPECT_FALSE(Decode(text, &back));
            continue;
        }
        ASSERT_TRUE(Decode(text, &back)) << n;
        EXPECT_EQ(back, bytes) << n;
        // Decoding the text with its line feeds removed must give the same bytes, so the decoder
        // does not depend on the breaks.
        std::string flat;
        for (char c : text)
            if (c != '\n') flat += c;
        ASSERT_TRUE(Decode(flat, &back));
        EXPECT_EQ(back, bytes) << n;
    }
}

}  // namespace
