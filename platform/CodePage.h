// Code-page conversion over iconv. Windows code-page numbers are kept: 0 and 1 (the
// system's ANSI and OEM pages) and 936 are GBK, 65001 is UTF-8, any other N is "CPN".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageOem = 1;
constexpr uint32_t kCodePageGbk = 936;
constexpr uint32_t kCodePageUtf8 = 65001;

// Bytes that cannot be decoded become U+FFFD; characters the page cannot hold become '?'.
// Conversion never fails for a supported page; an unknown page gives an empty result.
std::u16string BytesToUtf16(const char* bytes, size_t length, uint32_t codePage);
std::string Utf16ToBytes(const char16_t* text, size_t length, uint32_t codePage);

// Length of a zero-terminated UTF-16 text.
size_t U16Length(const char16_t* text);

}  // namespace platform
