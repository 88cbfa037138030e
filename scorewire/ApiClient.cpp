/*
 * Reads the API settings from config.ini beside the library and performs GET and multipart POST
 * exchanges through the curl wrappers into a memory sink capped at kMaxReplyBytes. Reading calls
 * use two steps on one thread. The first, with no buffer, fetches the reply with retries, stores
 * it under the thread's id and reports its length. The second, with a buffer, copies that stored
 * reply. The steps must come in that order on the same thread.
 */
#include "scorewire/ApiClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "scorewire/HttpRequestByCurl.h"
#include "scorewire/MemFileOperation.h"

namespace scorewire {
namespace {

// Compares sizes first, then each byte case-insensitively.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Without a scheme libcurl would guess one and take the first path word for a host.
bool IsHttpUrl(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        return url.size() > n && SameText(url.substr(0, n), prefix);
    };
    return starts("http://") || starts("https://");
}

std::mutex g_cacheLock;
// Holds one entry per thread that has completed a first step; the entry is replaced by that
// thread's next successful first step.
std::map<std::thread::id, std::string> g_cachedResponse;

void StoreReply(std::string reply) {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    g_cachedResponse[std::this_thread::get_id()] = std::move(reply);
}

// Second step: the caller's buffer holds *length + 1 bytes, *length being what the first
// step reported. A reply that would not fit is refused rather than written past the end.
int CopyCachedReply(char* buffer, int length) {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    auto it = g_cachedResponse.find(std::this_thread::get_id());
    static const std::string kNone;
    const std::string& reply = it == g_cachedResponse.end() ? kNone : it->second;
    // With a 10-byte reply and length 10, the buffer holds 11 bytes and gets the reply plus a NUL;
    // length 9 gives -1. With nothing cached, only a NUL is written.
    if (length < 0 || size_t(length) < reply.size()) return -1;
    std::memset(buffer, 0, reply.size() + 1);
    std::memcpy(buffer, reply.data(), reply.size());
    return 0;
}

}  // namespace

std::filesystem::path ConfigFile() {
    // The address of this function locates the shared object that contains it, so the file sits
    // beside the library rather than the host program.
    return platform::ModuleFolder(reinterpret_cast<const void*>(&ConfigFile)) / "config.ini";
}

ApiSettings ReadApiSettings(const std::filesystem::path& file) {
    ApiSettings settings;
    settings.baseUrl = platform::ReadIniValue(file, "APISERVER", "URL", "");
    std::string timeout = platform::ReadIniValue(file, "APISERVER", "TIMEOUT", "");
    char* end = nullptr;
    unsigned long ms = std::strtoul(timeout.c_str(), &end, 10);
    // TIMEOUT must be all digits and between 1 and 3600000. "0", "500ms" or an empty value keep
    // the 30000 default, and "-5" wraps to a huge value and is refused.
    if (!timeout.empty() && end && *end == 0 && ms > 0 && ms <= 3600000) settings.timeoutMs = uint32_t(ms);
    return settings;
}

std::string ReadApiServerUrl() { return ReadApiSettings(ConfigFile()).baseUrl; }

std::string MakeRandomToken() {
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> value(0, 32767);
    std::lock_guard<std::mutex> guard(lock);
    int a = value(generator), b = value(generator), c = value(generator);
    char token[128];
    // Three draws of 0..32767 such as 12, 345 and 6789 give "12345.6789".
    std::snprintf(token, sizeof token, "%d%d.%d", a, b, c);
    return token;
}

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // Each byte is split into two upper-case hex digits: '&' (0x26) becomes "%26".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void DebugProgressSink(const char* total, const char*) {
    const char* debug = std::getenv("TOLVEX_DEBUG");
    // Prints only while TOLVEX_DEBUG is set and not empty.
    if (debug && *debug && total) std::fprintf(stderr, "scorewire: %s\n", total);
}

int HttpGetText(const std::string& base, const std::string& path, std::string& reply, uint32_t timeoutMs) {
    if (!IsHttpUrl(base)) return -1;
    MemFileOperation::CMemOperation sink(kMaxReplyBytes);
    HttpRequestByCURL::CGetByCurl request;
    request.stream = &sink;
    request.progressCallback = &DebugProgressSink;
    // The token is joined with '&', so path must already contain the '?' of a query.
    request.SetUrl(base + path + "&rnd=" + MakeRandomToken());
    // The timeout is clamped because it is passed as int32_t.
    request.SetTimeout(0, 0, 0, int32_t(std::min<uint32_t>(timeoutMs, INT32_MAX)));
    request.Perform();
    // Only a whole reply counts: a transfer that broke off keeps the part it got to itself.
    if (!request.Succeeded()) return -1;
    sink.Open();
    char chunk[1024];
    while (size_t n = sink.Read(chunk, 1, sizeof chunk)) reply.append(chunk, n);
    sink.Close();
    return 0;
}

int HttpGetTextWithRetry(const std::string& base, const std::string& path, std::string& reply, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers every attempt, and each attempt gets only the time still left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int result = -1;
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        result = HttpGetText(base, path, reply, uint32_t(left));
        // HttpGetText appends only on success, so a non-empty reply means a success with a body. A
        // successful empty reply is tried again, and the result of the last attempt is returned,
        // or -1 when time ran out before the first.
        if (!reply.empty()) break;
    }
    return result;
}

int UploadFile(const std::string& base, const std::string& path, const std::string& file, uint32_t timeoutMs) {
    if (!IsHttpUrl(base)) return -1;
    // A missing file is created empty and sent as an empty record; one that can be neither
    // read nor created is not sent.
    MemFileOperation::CFileOperation record(file);
    if (record.Tell() < 0) return -1;
    MemFileOperation::CMemOperation sink(kMaxReplyBytes);  // the server's answer, unused
    HttpRequestByCURL::CPostByCurl request;
    request.stream = &sink;
    request.progressCallback = &DebugProgressSink;
    request.stallTimeoutMs = timeoutMs;
    request.SetUrl(base + path);
    HttpRequestByCURL::PostItem item;
    item.name = "record";
    item.stream = &record;
    item.isFile = true;
    item.fileName = file;
    request.postItems.push_back(item);
    request.Perform();
    // The record is closed only after the transfer has finished reading it.
    record.Close();
    return request.Succeeded() ? 0 : -1;
}

int ReadingCall(const std::string& path, char* buffer, int* length) {
    // Without a length the size of the caller's buffer is unknown: refused.
    if (!length) return -1;
    // A buffer means the second step: it copies the cached reply without any network exchange.
    if (buffer) return CopyCachedReply(buffer, *length);
    ApiSettings settings = ReadApiSettings(ConfigFile());
    std::string reply;
    if (HttpGetTextWithRetry(settings.baseUrl, path, reply, settings.timeoutMs) != 0) return -1;
    // The length goes back through an int, so a larger reply cannot be reported.
    if (reply.size() > size_t(INT_MAX)) return -1;
    *length = int(reply.size());
    // Only a successful first step replaces the thread's cached reply.
    StoreReply(std::move(reply));
    return 0;
}

}  // namespace scorewire
