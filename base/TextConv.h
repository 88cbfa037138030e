// The program's text conversions: wide text is UTF-16, CEGUI takes UTF-8, narrow files
// are GBK (code page 936, also the "ANSI" page).
//
// Given an output buffer, a function writes at most its size (units or bytes, terminator
// included), cutting at a character boundary. Without one, it returns a buffer of 4096
// units of its own, one per thread, valid until that function's next call on the thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CodePage.h"

constexpr size_t kConvBufferUnits = 4096;

const char16_t* MultiToWide(const char* text, uint32_t codePage, char16_t* out = nullptr,
                            size_t outUnits = 0);
const char* WideToMulti(const char16_t* text, uint32_t codePage, char* out = nullptr,
                        size_t outBytes = 0);
const char* GbkToUtf8(const char* text, char* out = nullptr, size_t outBytes = 0);
const char* Utf8ToAnsi(const char* text, char* out = nullptr, size_t outBytes = 0);

// Whole-text forms for code that keeps std::string values.
inline std::u16string Utf8ToU16(const std::string& s) {
    return platform::BytesToUtf16(s.data(), s.size(), platform::kCodePageUtf8);
}
inline std::string U16ToUtf8(const std::u16string& s) {
    return platform::Utf16ToBytes(s.data(), s.size(), platform::kCodePageUtf8);
}
