/*
 * Builds signed query addresses for the live-information endpoint, runs each query on a detached
 * worker thread, parses separator-delimited replies and launches the browser. A WebApiClient
 * copies the user name, endpoint, signing key and browser when it is constructed; BuildSignedQuery
 * then sets appId and composes the address. Start counts the worker in RunningQueries before the
 * thread exists, and the worker registers each HTTP transfer there too. This lets
 * EndWebApiQueries, which also runs at static destruction, cancel the transfers and wait for every
 * worker. A finished worker passes the client to its callback, or deletes it when a stop is under
 * way.
 */
#include "web/WebApiClient.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "net/MessageLayer.h"
#include "platform/CodePage.h"
#include "base/Checksums.h"
#include "base/Config.h"
#include "base/TextConv.h"
#include "shell/WindowUtils.h"
#include "web/DlDlg.h"
#include "web/StoppableTransfers.h"
#include "web/WebEndpoints.h"

namespace {

// The cap covers prefix plus value: with "&username=" (10 bytes), the value keeps at most 489
// bytes.
constexpr size_t kPieceBytes = 499;

// Converts GBK to UTF-16 and then to UTF-8.
std::string Utf8Of(const std::string& gbk) {
    const std::u16string wide = platform::BytesToUtf16(gbk.data(), gbk.size(), platform::kCodePageGbk);
    return platform::Utf16ToBytes(wide.data(), wide.size(), platform::kCodePageUtf8);
}

template <size_t N>
std::string Field(const char (&field)[N]) {
    // strnlen stops at N, so a setting array that fills its whole size without a terminator yields
    // N bytes.
    return std::string(field, strnlen(field, N));
}

// The running queries: counted from Start to the end of the worker, with the transfer each
// runs, so that EndWebApiQueries can cancel them and wait for the workers.
StoppableTransfers& RunningQueries() {
    static StoppableTransfers* queries = new StoppableTransfers;  // never destroyed: workers may outlast static destruction
    return *queries;
}

struct EndQueriesAtExit {
    // Runs during static destruction, so workers are cancelled and waited for before the program's
    // globals go.
    ~EndQueriesAtExit() { EndWebApiQueries(); }
} g_endQueriesAtExit;

// Empty when the queries are ending.
std::string Fetch(const std::string& url) {
    char body[kWebApiReplyBytes] = {};
    CDlDlg download;
    // When Run refuses because a stop is under way, body stays all zeros and the result is empty.
    RunningQueries().Run(download, [&] { download.HttpGet(url.c_str(), body, int32_t(sizeof body), nullptr, 0); });
    return std::string(body);
}

std::string DefaultBrowserProgram() {
    char browser[kDownloadTextSize] = {};
    // Empty when the settings hold no browser or it does not fit in kDownloadTextSize.
    return GetDefaultBrowser(browser, sizeof browser) ? browser : "";
}

}  // namespace

std::string LoginUserNameAnsi() {
    size_t length = 0;
    while (length < kLoginNameUnits && g_loginUserName[length]) ++length;
    return platform::Utf16ToBytes(g_loginUserName, length, platform::kCodePageGbk);
}

WebApiClient::WebApiClient()
    : endpoint(LiveInfoAddress()),
      userName(LoginUserNameAnsi()),
      browserProgram(DefaultBrowserProgram()),
      ssoSignKey(SsoSignKey()),
      fullscreen(g_config.fullscreen) {}

void WebApiClient::SetTargets(const char* endpointUrl, const char* target, const char* button, const char* second,
                              uint8_t secondIsUrl) {
    if (endpointUrl) endpoint = endpointUrl;
    if (target) targetUrl = target;
    if (button) buttonName = button;
    if (second) (secondIsUrl ? secondUrl : secondReply) = second;
}

void WebApiClient::BuildQuery(std::string& out, const std::vector<WebApiQueryPart>& parts) const {
    out.clear();
    for (const WebApiQueryPart& part : parts) {
        const std::string code = part.code ? part.code : "";
        std::string value;
        // An unknown or null code leaves value empty, so only the prefix is added.
        if (code == "id") value = std::to_string(g_ownUserId.load());
        else if (code == "si") value = std::to_string(g_sessionId.load());
        else if (code == "ur") value = endpoint;
        else if (code == "ut") value = targetUrl;
        else if (code == "ai") value = std::to_string(appId);
        else if (code == "uu") value = Utf8Of(userName);
        else if (code == "ue") UrlEncode(value, Utf8Of(userName));
        else if (code == "ua") value = userName;
        std::string piece = std::string(part.prefix ? part.prefix : "") + value;
        if (piece.size() > kPieceBytes) piece.resize(kPieceBytes);
        out += piece;
    }
}

void WebApiClient::SignText(const std::string& text, std::string& out, const std::string& constant) {
    // The constant is appended before the conversion, so the hash covers both as one UTF-8 text.
    const std::string bytes = Utf8Of(text + constant);
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, bytes.data(), uint32_t(bytes.size()));
    uint8_t digest[16];
    Md5Final(&ctx, digest);
    char hex[33];
    Md5ToHex(digest, hex);
    out = hex;
}

void WebApiClient::BuildSignedQuery(uint32_t app, std::string& out) {
    appId = app;
    std::string plain, signature, sent;
    // The signature covers the raw GBK name ("ua"), while the address sent carries the encoded
    // UTF-8 name ("ue"). The prefixes and their order are otherwise the same.
    BuildQuery(plain, {{"app_id=", "ai"}, {"&username=", "ua"}, {"&user_id=", "id"}, {"&session_id=", "si"}});
    SignText(plain, signature, WebApiSignKey());
    BuildQuery(sent, {{"app_id=", "ai"}, {"&username=", "ue"}, {"&user_id=", "id"}, {"&session_id=", "si"}});
    out = endpoint + sent + "&sign=" + signature;
}

void WebApiClient::UrlEncode(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    out.clear();
    for (unsigned char c : text) {
        // Everything else is escaped, for example "-" becomes "%2D" and "_" becomes "%5F".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

void WebApiClient::UrlDecode(std::string& out, const std::string& text) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        // This needs two characters after "%": "a%41" decodes to "aA", while a trailing "%4" is
        // copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
}

void WebApiClient::ParseFields(char separator, const std::vector<WebApiField>& fields) const {
    // An over-long reply is not parsed at all, and every destination keeps its value.
    if (reply.size() > kWebApiReplyBytes) return;
    const std::string copy = reply;
    size_t cursor = 0;
    for (const WebApiField& field : fields) {
        if (!field.format) {
            if (field.text) *field.text = copy.substr(cursor);
            return;
        }
        // A field without a destination is skipped without consuming a piece, so the next field
        // reads the same piece.
        if (!field.number && !field.text) continue;
        const size_t at = copy.find(separator, cursor);
        const std::string piece = copy.substr(cursor, at == std::string::npos ? std::string::npos : at - cursor);
        // After the last separator the cursor stays put, so later fields re-read the final piece.
        // For example, with reply "result=0", ParseReply's "auth=%400s" scans "result=0", fails,
        // and the token stays empty.
        if (at != std::string::npos) cursor = at + 1;
        if (field.number) {
            int value = 0;
            if (std::sscanf(piece.c_str(), field.format, &value) == 1) *field.number = value;
        } else {
            // 401 bytes leaves room for a 400-byte "%400s" scan plus its terminator.
            char value[kWebApiReplyBytes + 1] = {};
            if (std::sscanf(piece.c_str(), field.format, value) == 1) *field.text = value;
        }
    }
}

void WebApiClient::ParseReply(int32_t& result, std::string& token) const {
    result = 1;
    token.clear();
    ParseFields(',', {{"result=%d", &result, nullptr}, {"auth=%400s", nullptr, &token}});
}

const std::string& WebApiClient::GetRandUrl() {
    // The generator is seeded from the clock on every call, so two calls in the same second yield
    // the same number, from 0 to 32767.
    std::minstd_rand generator(uint32_t(std::time(nullptr)));
    char rand[32];
    std::snprintf(rand, sizeof rand, "?rand=%d", int(generator() % 32768));
    randUrl = targetUrl + rand;
    return randUrl;
}

bool WebApiClient::Start(const std::string& url, WebApiCallback callback) {
    queryUrl = url;
    resultCallback = callback;
    // When a stop is under way the worker is not started, and the caller keeps the client.
    if (!RunningQueries().Begin()) return false;
    try {
        std::thread(Worker, this).detach();
    } catch (const std::system_error&) {
        // This balances the Begin above when the thread cannot be created.
        RunningQueries().End();
        return false;
    }
    return true;
}

void WebApiClient::Worker(WebApiClient* client) {
    client->busy = 1;
    client->reply = Fetch(client->queryUrl);
    // The second fetch only runs when SetTargets was given a second address with secondIsUrl set.
    if (!client->secondUrl.empty()) {
        // An address prefix: a line end after it would end up inside the page's address.
        std::string text = Fetch(client->secondUrl);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        client->secondReply = text;
    }
    client->busy = 0;
    // Ended queries open nothing: what the callbacks would use is being torn down.
    if (RunningQueries().Stopping())
        delete client;
    else if (client->resultCallback)
        client->resultCallback(client);
    // End comes after the callback or delete, so Stop also waits for a callback that is still
    // running.
    RunningQueries().End();
}

void EndWebApiQueries() { RunningQueries().Stop(); }

std::string WebApiSignKey() {
    const std::string key = Field(g_config.webApiSignKey);
    // When the settings array is empty, the built-in default is used.
    return key.empty() ? kDefaultWebApiSignKey : key;
}

std::string SsoSignKey() {
    const std::string key = Field(g_config.ssoSignKey);
    return key.empty() ? kDefaultSsoSignKey : key;
}

bool GetDefaultBrowser(char* buffer, size_t size) {
    const std::string browser = Field(g_config.browserProgram);
    // A browser name whose length equals size is refused, so the terminator copied along with it
    // always fits.
    if (!buffer || size == 0 || browser.empty() || browser.size() >= size) return false;
    std::memcpy(buffer, browser.c_str(), browser.size() + 1);
    return true;
}

bool OpenInBrowser(const std::string& address) { return OpenInBrowser(address, DefaultBrowserProgram()); }

bool OpenInBrowser(const std::string& address, const std::string& browserProgram) {
    const std::string checked = CheckedAnnouncementAddress(address);
    // An address that CheckedAnnouncementAddress rejects (an empty result) launches nothing.
    if (checked.empty()) return false;
    return LaunchProcess(browserProgram.empty() ? kFallbackBrowser : browserProgram, {checked});
}
