/*
 * Converts between code-page bytes and UTF-16 through iconv, always passing through UTF-16LE byte
 * strings: each direction packs or unpacks those bytes by hand and hands them to Run, which
 * replaces unconvertible input and keeps going. Descriptors are cached per thread, per page and
 * per direction, and their shift state is reset before each use so nothing carries over between
 * calls.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

namespace platform {
namespace {

std::string IconvName(uint32_t codePage) {
    switch (codePage) {
        case kCodePageAnsi:
        case kCodePageOem:
        case kCodePageGbk: return "GBK";
        case kCodePageUtf8: return "UTF-8";
        case 1200: return "UTF-16LE";
        // E.g. 1252 gives "CP1252"; whether iconv knows that name decides if Get succeeds.
        default: return "CP" + std::to_string(codePage);
    }
}

// iconv descriptors are not thread-safe: each thread keeps its own, opened on first use.
struct Converters {
    std::map<std::pair<uint32_t, bool>, iconv_t> open;
    ~Converters() {
        for (auto& kv : open)
            if (kv.second != iconv_t(-1)) iconv_close(kv.second);
    }
    iconv_t Get(uint32_t codePage, bool toUtf16) {
        auto key = std::make_pair(codePage, toUtf16);
        auto it = open.find(key);
        if (it == open.end()) {
            std::string page = IconvName(codePage);
            iconv_t cd = toUtf16 ? iconv_open("UTF-16LE", page.c_str())
                                 : iconv_open(page.c_str(), "UTF-16LE");
            // A failed open is cached as iconv_t(-1) too, so an unknown page is not retried on
            // this thread and callers return empty.
            it = open.emplace(key, cd).first;
        }
        iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // reset shift state
        return it->second;
    }
};
thread_local Converters t_converters;

// Runs iconv over the whole input; on an unconvertible sequence writes `replacement`
// and skips `skip` input bytes.
std::string Run(iconv_t cd, const char* in, size_t inLeft, const std::string& replacement,
                size_t skip) {
    std::string out;
    char buffer[1024];
    char* src = const_cast<char*>(in);
    while (inLeft > 0) {
        char* dst = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd, &src, &inLeft, &dst, &outLeft);
        out.append(buffer, dst - buffer);
        // A result other than -1 means iconv converted all remaining input.
        if (r != size_t(-1)) break;
        // The buffer filled up; its contents were already appended, so loop to convert the rest.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (truncated sequence at the end): replace and step over it.
        out += replacement;
        // skip is one input unit: one byte when decoding, one UTF-16 code unit (2 bytes) when
        // encoding.
        size_t step = std::min(skip, inLeft);
        src += step;
        inLeft -= step;
    }
    char* dst = buffer;
    size_t outLeft = sizeof buffer;
    // Flushes any final shift sequence of a stateful encoding.
    iconv(cd, nullptr, nullptr, &dst, &outLeft);
    out.append(buffer, dst - buffer);
    return out;
}

}  // namespace

size_t U16Length(const char16_t* text) {
    size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

std::u16string BytesToUtf16(const char* bytes, size_t length, uint32_t codePage) {
    if (!bytes || length == 0) return {};
    iconv_t cd = t_converters.Get(codePage, true);
    if (cd == iconv_t(-1)) return {};
    static const std::string kReplacement("\xFD\xFF", 2);  // U+FFFD, little-endian
    std::string raw = Run(cd, bytes, length, kReplacement, 1);
    std::u16string out(raw.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char16_t(uint8_t(raw[2 * i]) | (uint8_t(raw[2 * i + 1]) << 8));
    return out;
}

std::string Utf16ToBytes(const char16_t* text, size_t length, uint32_t codePage) {
    if (!text || length == 0) return {};
    iconv_t cd = t_converters.Get(codePage, false);
    if (cd == iconv_t(-1)) return {};
    std::string le(length * 2, '\0');
    for (size_t i = 0; i < length; ++i) {
        le[2 * i] = char(text[i] & 0xFF);
        le[2 * i + 1] = char(text[i] >> 8);
    }
    return Run(cd, le.data(), le.size(), "?", 2);
}

}  // namespace platform
