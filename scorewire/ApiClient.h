// The API-server side of the library: settings from config.ini, query building, the
// exchanges behind the exported calls and the reply cache of the two-call hand-back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace scorewire {

constexpr int kMaxTries = 10;                // reading calls, until a reply is not empty
constexpr uint32_t kDefaultTimeoutMs = 30000;
// Largest reply kept: the replies read are a few kilobytes, so a longer one is a failure
// rather than memory without end.
constexpr size_t kMaxReplyBytes = size_t(1) << 20;

struct ApiSettings {
    std::string baseUrl;                     // ends with "/"; the paths follow it directly
    uint32_t timeoutMs = kDefaultTimeoutMs;  // a whole call, retries included
};

// config.ini in the library's own folder, section APISERVER: URL and TIMEOUT (milliseconds).
std::filesystem::path ConfigFile();
ApiSettings ReadApiSettings(const std::filesystem::path& file);
std::string ReadApiServerUrl();

// Cache buster: digits, digits, '.', digits.
std::string MakeRandomToken();
// Letters, digits and "-_.~" stay, a space becomes '+', every other byte %XX (upper case).
std::string UrlEncode(const std::string& text);

// One GET of base + path + "&rnd=" + token; the body is appended to reply. 0 only for a
// complete transfer with a status below 400; a body cut short, or one longer than
// kMaxReplyBytes (the transfer stops there), counts as failure.
int HttpGetText(const std::string& base, const std::string& path, std::string& reply, uint32_t timeoutMs);
// HttpGetText until the reply is not empty, at most kMaxTries times, all within timeoutMs.
int HttpGetTextWithRetry(const std::string& base, const std::string& path, std::string& reply, uint32_t timeoutMs);
// One multipart POST of the file as part "record"; 0 only when the server took it.
int UploadFile(const std::string& base, const std::string& path, const std::string& file, uint32_t timeoutMs);

void DebugProgressSink(const char* total, const char* received);

// The reading calls' two-call hand-back for the request path (after the base). Each thread
// has its own cached reply, so a first step on one thread cannot change what a second step
// on another copies.
int ReadingCall(const std::string& path, char* buffer, int* length);

}  // namespace scorewire
