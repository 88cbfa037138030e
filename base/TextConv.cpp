/*
 * Converts text between code pages through UTF-16, using platform::BytesToUtf16 and Utf16ToBytes.
 * The result goes into a caller buffer or, when out is null, into a thread-local buffer of
 * kConvBufferUnits belonging to that function, which the next such call on the thread overwrites.
 * Every result is cut to fit and zero-terminated. The cut never splits a surrogate pair, a UTF-8
 * sequence or a double-byte character.
 */
#include "base/TextConv.h"

#include <cstring>

using platform::BytesToUtf16;
using platform::Utf16ToBytes;

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Longest prefix of `text` (at most `limit` units) that does not split a surrogate pair.
size_t WidePrefix(const std::u16string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t n = limit;
    // Drops a high surrogate left in last place, so a cut pair loses both halves. With limit 3,
    // the units a, b, high, low keep 2.
    if (n > 0 && IsHighSurrogate(text[n - 1])) --n;
    return n;
}

// Longest prefix of `bytes` (at most `limit`) that ends on a character boundary.
size_t NarrowPrefix(const std::string& bytes, size_t limit, uint32_t codePage) {
    if (bytes.size() <= limit) return bytes.size();
    if (codePage == platform::kCodePageUtf8) {
        // bytes[n] is the first byte dropped, and stepping back over continuation bytes moves the
        // cut onto a lead byte. For example, "aé" (61 C3 A9) with limit 2 keeps 1 byte.
        size_t n = limit;
        while (n > 0 && (uint8_t(bytes[n]) & 0xC0) == 0x80) --n;
        return n;
    }
    if (codePage == platform::kCodePageAnsi || codePage == platform::kCodePageOem ||
        codePage == platform::kCodePageGbk) {
        // Double-byte pages are walked from the start, because a byte's role depends on what
        // precedes it: a byte of 0x81 or above takes two. For example, 61 B0 A1 with limit 2 keeps
        // 1 byte.
        size_t i = 0;
        while (i < bytes.size()) {
            size_t width = uint8_t(bytes[i]) >= 0x81 ? 2 : 1;
            if (i + width > limit) break;
            i += width;
        }
        return i;
    }
    // Any other code page is cut at the limit byte.
    return limit;
}

const char16_t* StoreWide(const std::u16string& text, char16_t* out, size_t units) {
    // With no room the buffer is returned as it was, not even terminated; StoreNarrow does the
    // same.
    if (units == 0) return out;
    size_t n = WidePrefix(text, units - 1);
    std::memcpy(out, text.data(), n * sizeof(char16_t));
    out[n] = 0;
    return out;
}

const char* StoreNarrow(const std::string& text, uint32_t codePage, char* out, size_t bytes) {
    if (bytes == 0) return out;
    size_t n = NarrowPrefix(text, bytes - 1, codePage);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return out;
}

// The intermediate step of GbkToUtf8 and Utf8ToAnsi: at most 4095 UTF-16 units.
std::u16string Intermediate(const char* text, uint32_t codePage) {
    std::u16string wide = BytesToUtf16(text, std::strlen(text), codePage);
    // The cap applies to the intermediate text only; the final bytes are cut again when stored.
    wide.resize(WidePrefix(wide, kConvBufferUnits - 1));
    return wide;
}

}  // namespace

const char16_t* MultiToWide(const char* text, uint32_t codePage, char16_t* out, size_t outUnits) {
    // With a null out, outUnits is ignored and this thread's buffer is used. The returned pointer
    // then stays valid only until this function's next null-out call on the thread.
    thread_local char16_t buffer[kConvBufferUnits];
    if (!out) {
        out = buffer;
        outUnits = kConvBufferUnits;
    }
    // A null text gives an empty, terminated result.
    std::u16string wide = text ? BytesToUtf16(text, std::strlen(text), codePage) : std::u16string();
    return StoreWide(wide, out, outUnits);
}

const char* WideToMulti(const char16_t* text, uint32_t codePage, char* out, size_t outBytes) {
    thread_local char buffer[kConvBufferUnits];
    if (!out) {
        out = buffer;
        outBytes = kConvBufferUnits;
    }
    std::string narrow = text ? Utf16ToBytes(text, platform::U16Length(text), codePage) : std::string();
    return StoreNarrow(narrow, codePage, out, outBytes);
}

// Goes GBK to UTF-16 (capped), then to UTF-8, and is cut on a UTF-8 boundary.
const char* GbkToUtf8(const char* text, char* out, size_t outBytes) {
    thread_local char buffer[kConvBufferUnits];
    if (!out) {
        out = buffer;
        outBytes = kConvBufferUnits;
    }
    std::u16string wide = text ? Intermediate(text, platform::kCodePageGbk) : std::u16string();
    std::string utf8 = Utf16ToBytes(wide.data(), wide.size(), platform::kCodePageUtf8);
    return StoreNarrow(utf8, platform::kCodePageUtf8, out, outBytes);
}

// Takes the same route from UTF-8 to the ANSI code page, cut by the double-byte rule.
const char* Utf8ToAnsi(const char* text, char* out, size_t outBytes) {
    thread_local char buffer[kConvBufferUnits];
    if (!out) {
        out = buffer;
        outBytes = kConvBufferUnits;
    }
    std::u16string wide = text ? Intermediate(text, platform::kCodePageUtf8) : std::u16string();
    std::string ansi = Utf16ToBytes(wide.data(), wide.size(), platform::kCodePageAnsi);
    return StoreNarrow(ansi, platform::kCodePageAnsi, out, outBytes);
}
