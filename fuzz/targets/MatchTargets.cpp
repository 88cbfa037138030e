// Harnesses over the cores' memory: the match-state readers and the sprite compositor read
// blocks a game program writes, so every byte of them is as the game (or a cheat) left it.
// The block's layout (its size, a pointer table where the core gives one) is the core's and
// is kept; the bytes inside are the input's.
#include <algorithm>
#include <string>

#include "compositor/LayerRules.h"
#include "compositor/SpriteCompositor.h"
#include "fuzz/Fuzz.h"
#include "matchstate/MatchState.h"

namespace fuzz {
namespace {

// One address space over several regions; each poke is {u24 address, u8 value}.
struct Regions {
    struct Span {
        uint8_t* p;
        size_t n;
    };
    std::vector<Span> spans;
    void Poke(Reader& r) {
        size_t total = 0;
        for (const Span& s : spans) total += s.n;
        if (total == 0) return;
        while (r.left() >= 4) {
            size_t at = (r.U16() | size_t(r.U8()) << 16) % total;
            const uint8_t v = r.U8();
            for (const Span& s : spans) {
                if (at < s.n) {
                    s.p[at] = v;
                    break;
                }
                at -= s.n;
            }
        }
    }
};

Bytes Pokes(std::initializer_list<std::pair<uint32_t, uint8_t>> list) {
    Bytes b;
    for (const auto& p : list) {
        Put16(b, uint16_t(p.first));
        b.push_back(uint8_t(p.first >> 16));
        b.push_back(p.second);
    }
    return b;
}

// ---- the match-state readers.

const char16_t* const kMatchTitles[] = {
    u"kof97",    u"kof98",    u"sf2ce",    u"spf2t",   u"samsho4",  u"sfiii3n",  u"samsho2", u"kof2002",
    u"lastbld2", u"ssf2t",    u"sfa3",     u"sfa2",    u"doubledr", u"pbobblen", u"rbffspec", u"rbff2",
    u"garou",    u"kof2000",  u"kof99",    u"kof95",   u"kabukikl", u"sdodgeb",  u"strhoop", u"ssideki3",
    u"killbld",  u"s1945p",   u"wof",      u"ddsom",   u"dino",     u"captcomm", u"knights", u"punisher",
    u"kovplus",  u"kov",      u"mslugx",   u"grdians", u"mslug3",   u"kovsh",    u"kov2",    u"kov2p",
    u"orlegend", u"hook",     u"nbbatman", u"olds100a", u"contra",  u"btlcity",  u"tmnt3",   u"unknown"};
constexpr size_t kMatchTitleCount = sizeof kMatchTitles / sizeof kMatchTitles[0];

// The titles whose core hands a block that starts with a table of pointers to its memory
// areas: the PGM titles, and the NES titles whose readers read through that table.
bool HasPointerTable(const std::u16string& rom) {
    return rom.rfind(u"kov", 0) == 0 || rom == u"orlegend" || rom == u"olds100a" || rom == u"contra" ||
           rom == u"btlcity" || rom == u"tmnt3";
}

// The first part: title, player count, local participant, seat map and the events switch;
// each later part is one frame's pokes.
void RunMatchState(const uint8_t* data, size_t size) {
    InScratchFolder here;  // kof97 appends its statistics files to the working folder
    const std::vector<Bytes> parts = SplitParts(data, size);
    Reader head(parts[0].data(), parts[0].size());
    const std::u16string rom = kMatchTitles[head.U8() % kMatchTitleCount];
    const int32_t players = head.U8() % 9;
    const int32_t participants = 1 + head.U8() % 8;
    const int32_t local = int32_t(head.U8() % 10) - 1;
    uint8_t seatMap[8];
    for (uint8_t& s : seatMap) s = head.U8() % 10;
    const int32_t eventsOff = head.U8() & 1;
    if (InstallMatchReader(rom.c_str(), players, eventsOff) != 0) return;

    static Bytes block(0x40000), ram(0x1000), r2(0x1000);
    std::fill(block.begin(), block.end(), 0);
    std::fill(ram.begin(), ram.end(), 0);
    std::fill(r2.begin(), r2.end(), 0);
    // The pointer table at the block's start stays the core's: pokes go past it.
    const size_t table = HasPointerTable(rom) ? 24 : 0;
    if (table) {
        uint8_t* areas[3] = {ram.data(), nullptr, r2.data()};
        std::memcpy(block.data(), areas, sizeof areas);
    }
    Regions regions;
    regions.spans = {{block.data() + table, block.size() - table}};
    if (table) regions.spans.insert(regions.spans.end(), {{ram.data(), ram.size()}, {r2.data(), r2.size()}});
    for (size_t i = 1; i < parts.size(); ++i) {
        Reader r(parts[i].data(), parts[i].size());
        regions.Poke(r);
        uint32_t event = 0;
        CollectMatchState(block.data(), seatMap, participants, local, &event);
    }
    if (parts.size() > 2) RecordPlayerQuit(seatMap[0], seatMap, participants);
    GameStateRecord state;
    MatchSummary summary;
    MatchStats stats;
    GetMatchState(&state);
    GetMatchSummary(&summary);
    GetMatchStats(&stats);
    RemoveMatchReader();
}

std::vector<Bytes> MatchStateSeeds() {
    std::vector<Bytes> seeds;
    // A few titles each with a frame of round-start signatures and a frame of changes.
    for (uint8_t title : {0, 1, 2, 25, 33}) {
        const Bytes head{title, 2, 2, 0, 0, 1, 9, 9, 9, 9, 9, 9, 0};
        seeds.push_back(JoinParts({head, Pokes({{0x24000, 0x43}, {0x24001, 0x03}, {0x10100, 1}}),
                                   Pokes({{0x100, 0x99}, {0x24010, 0x20}, {0x38, 1}}), {}}));
    }
    // The NES titles, whose readers read through the block's pointer table: pokes at the
    // block's first bytes never reach the table.
    for (uint8_t title : {44, 45, 46}) {
        const Bytes head{title, 2, 2, 0, 0, 1, 9, 9, 9, 9, 9, 9, 0};
        seeds.push_back(JoinParts({head, Pokes({{0x0, 0xEA}, {0x10, 0x7C}, {0x6C, 0x12}}), {}}));
    }
    return seeds;
}

// ---- the sprite compositor.

enum class Family { Neo, Cps, Pgm };
struct CompositorTitle {
    const char16_t* rom;
    Family family;
};
const CompositorTitle kCompositorTitles[] = {
    {u"kof98", Family::Neo},     {u"kof97", Family::Neo},    {u"s1945p", Family::Neo},   {u"samsho4", Family::Neo},
    {u"samsho2", Family::Neo},   {u"kof2002", Family::Neo},  {u"lastbld2", Family::Neo}, {u"doubledr", Family::Neo},
    {u"rbffspec", Family::Neo},  {u"rbff2", Family::Neo},    {u"garou", Family::Neo},    {u"kof2000", Family::Neo},
    {u"kof99", Family::Neo},     {u"kof95", Family::Neo},    {u"kabukikl", Family::Neo}, {u"sdodgeb", Family::Neo},
    {u"mslugx", Family::Neo},    {u"mslug3", Family::Neo},   {u"strhoop", Family::Neo},  {u"sf2ce", Family::Cps},
    {u"spf2t", Family::Cps},     {u"wof", Family::Cps},      {u"ddsom", Family::Cps},    {u"dino", Family::Cps},
    {u"captcomm", Family::Cps},  {u"knights", Family::Cps},  {u"punisher", Family::Cps}, {u"ssf2t", Family::Cps},
    {u"sfa3", Family::Cps},      {u"sfa2", Family::Cps},     {u"kov", Family::Pgm},      {u"kovplus", Family::Pgm},
    {u"kovsh", Family::Pgm},     {u"kov2", Family::Pgm},     {u"kov2p", Family::Pgm},    {u"orlegend", Family::Pgm},
    {u"olds100a", Family::Pgm},  {u"killbld", Family::Pgm}};
constexpr size_t kCompositorTitleCount = sizeof kCompositorTitles / sizeof kCompositorTitles[0];

// The first part: title, viewer seat, player count; each later part one frame: a byte of
// settings, a u16 object count (CPS), then pokes into the block (and the CPS objects).
void RunCompositor(const uint8_t* data, size_t size) {
    const std::vector<Bytes> parts = SplitParts(data, size);
    Reader head(parts[0].data(), parts[0].size());
    const CompositorTitle& title = kCompositorTitles[head.U8() % kCompositorTitleCount];
    const int32_t viewer = int32_t(head.U8() % 10) - 1;
    const int32_t players = head.U8() % 9;
    InstallSpriteCompositor(title.rom, viewer, players);

    const size_t blockSize = title.family == Family::Neo ? 0x30000 : title.family == Family::Cps ? 0x40000 : 0x20000;
    // Blocks of the family's size at the end of buffers of the largest, so a read past the
    // block meets the sanitizer's redzone.
    static Bytes blockBuffer(0x40000), objectBuffer((kCpsMaxObjects + 64) * CpsObject::kBytes);
    uint8_t* block = blockBuffer.data() + blockBuffer.size() - blockSize;
    std::fill(block, block + blockSize, 0);
    std::fill(objectBuffer.begin(), objectBuffer.end(), 0);
    Regions regions;
    regions.spans = {{block, blockSize}};
    if (title.family == Family::Cps) regions.spans.push_back({objectBuffer.data(), objectBuffer.size()});
    CpsObjectList list{};
    CpsSpriteSource cps{};
    for (size_t i = 1; i < parts.size(); ++i) {
        Reader r(parts[i].data(), parts[i].size());
        const uint8_t settings = r.U8();
        const uint16_t count = r.U16();
        regions.Poke(r);
        SetCompositorViewer(int32_t(i), settings & 1, (settings >> 1) & 1, 0, (settings & 4) ? viewer : int32_t(settings >> 4) - 1);
        void* source = block;
        if (title.family == Family::Cps) {
            const int32_t n = int32_t(count % (kCpsMaxObjects + 64 + 1)) - ((settings & 8) ? 1 : 0);
            list = {0, 0, objectBuffer.data(), n};
            cps = {block, &list};
            source = &cps;
        }
        void* drawFrom = nullptr;
        ApplySpriteCompositor(source, (settings & 0x08) && title.family != Family::Cps ? nullptr : &drawFrom, 0);
    }
    RemoveSpriteCompositor();
}

std::vector<Bytes> CompositorSeeds() {
    std::vector<Bytes> seeds;
    for (uint8_t title : {0, 19, 30}) {
        const Bytes head{title, 1, 2};
        Bytes frame{4};
        Put16(frame, 3);
        const Bytes pokes = Pokes({{0x10000, 1}, {0x10400, 0x42}, {0x100, 0x20}, {0x105, 0xE1}, {0x108, 2}});
        frame.insert(frame.end(), pokes.begin(), pokes.end());
        seeds.push_back(JoinParts({head, frame, frame, frame}));
    }
    return seeds;
}

}  // namespace

TOLVEX_FUZZ_TARGET("match-state", RunMatchState, MatchStateSeeds)
TOLVEX_FUZZ_TARGET("compositor", RunCompositor, CompositorSeeds)

}  // namespace fuzz
