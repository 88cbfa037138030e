// Signed queries of the live-information endpoint for a login ticket, the user's web
// browser, and the starting of other programs.
//
// A WebApiClient is one query: its user creates it, sets its mode and targets, builds the
// signed query and starts it; a detached worker fetches the query (and the second address,
// when there is one) and hands the client to the result callback, which owns it from then
// on. The worker touches no window, and neither it nor a callback reads the settings: what
// they need of them is copied into the client when it is made, on the main thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class WebApiClient;
using WebApiCallback = void (*)(WebApiClient* client);

// Replies longer than this are not parsed; fetches keep at most this many bytes.
constexpr size_t kWebApiReplyBytes = 400;

// One (format, destination) pair of ParseFields. A null format takes the rest of the
// reply into `text`; "%d" scans into `number`, any other format into `text`; a pair
// without a destination is skipped.
struct WebApiField {
    const char* format = nullptr;
    int32_t* number = nullptr;
    std::string* text = nullptr;
};

// One (prefix, value code) pair of BuildQuery.
struct WebApiQueryPart {
    const char* prefix;
    const char* code;
};

class WebApiClient {
public:
    // endpoint: the live-information address (web/WebEndpoints.h); userName: the logged-in
    // user's name in GBK.
    WebApiClient();

    void SetTargets(const char* endpointUrl, const char* target, const char* button, const char* second,
                    uint8_t secondIsUrl);
    void SetMode(uint32_t value) { mode = value; }
    uint32_t GetMode() const { return mode; }
    // "<endpoint>app_id=A&username=<encoded>&user_id=U&session_id=S&sign=G", G signing the
    // plain name with the web-API signing constant.
    void BuildSignedQuery(uint32_t app, std::string& out);
    // Runs the fetches on a detached thread, then the callback (if any) with this client.
    // False when the thread cannot start (the caller keeps the client). EndWebApiQueries
    // ends the running ones.
    bool Start(const std::string& url, WebApiCallback callback);
    // result 1 and an empty token unless the reply reads "result=%d,auth=%s".
    void ParseReply(int32_t& result, std::string& token) const;
    void ParseFields(char separator, const std::vector<WebApiField>& fields) const;
    // targetUrl + "?rand=" + a number, rebuilt on every call (a target with a query gets
    // a second "?": the page is not inspected).
    const std::string& GetRandUrl();
    // Codes: "id" own user id, "si" session id, "ur" endpoint, "ut" target, "ai" app id,
    // "uu" user name in UTF-8, "ue" the same percent-encoded, "ua" user name unchanged.
    // Each piece holds at most 499 bytes.
    void BuildQuery(std::string& out, const std::vector<WebApiQueryPart>& parts) const;

    // Lower-case hexadecimal MD5 of UTF-8(text + constant) (text and constant in GBK).
    static void SignText(const std::string& text, std::string& out, const std::string& constant);
    // Letters, digits, "/" and "." stay; every other byte becomes "%XX" (upper case).
    static void UrlEncode(std::string& out, const std::string& text);
    // "%XX" (either case) becomes the byte; a "%" without two hexadecimal digits and every
    // other character ("+" too) are copied.
    static void UrlDecode(std::string& out, const std::string& text);

    std::string endpoint;
    std::string targetUrl;
    std::string secondUrl;
    std::string buttonName;
    uint32_t appId = 0;
    WebApiCallback resultCallback = nullptr;
    std::string reply;
    std::string userName;
    std::string queryUrl;
    std::string secondReply;
    std::atomic<uint8_t> busy{0};
    std::string randUrl;
    uint32_t mode = 0;
    // The settings the callbacks use, as they were when the client was made.
    std::string browserProgram;  // `browserProgram`; empty: kFallbackBrowser
    std::string ssoSignKey;      // SsoSignKey()
    uint8_t fullscreen = 0;      // `fullscreen`

private:
    static void Worker(WebApiClient* client);
};

// The logged-in user's name (g_loginUserName) in GBK.
std::string LoginUserNameAnsi();

// The web-API and single-sign-on signing constants of the settings (their defaults when
// the settings hold none).
std::string WebApiSignKey();
std::string SsoSignKey();

// True and the browser program of the settings (`browserProgram`), else false; callers
// then use kFallbackBrowser.
bool GetDefaultBrowser(char* buffer, size_t size);
constexpr char kFallbackBrowser[] = "xdg-open";

// Opens an http(s) address in the user's browser; any other address opens nothing (false).
bool OpenInBrowser(const std::string& address);
// The same in `browserProgram` (kFallbackBrowser when empty), for a worker that took the
// setting when it started.
bool OpenInBrowser(const std::string& address, const std::string& browserProgram);

// Ends the running queries and returns once none runs: a fetch still under way is
// cancelled and its client deleted without its callback, and a callback that runs is
// waited for. The program calls it before it tears down what the callbacks use (timers,
// libcurl), and so does a test before it changes the settings or folders back.
void EndWebApiQueries();
