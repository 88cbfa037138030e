/*
 * Builds the addresses of the web services from settings fields, using built-in defaults while a
 * field is empty. Each fixed-size settings field is read through Field, and WithSlash makes sure a
 * base ends in '/' before a path is appended. The web host is the root of most of the others: the
 * URL list and the data base hang below it, and the live-info address reuses its scheme and host.
 */
#include "web/WebEndpoints.h"

#include <cstring>

#include "base/Config.h"
#include "base/ConfigXml.h"

const char kUrlKeyAvatar[] = "AVATAR";
const char kUrlKeyProxy[] = "PROXY";
const char kUrlKeyCustomGame[] = "CUSTOMGAME";
const char kUrlKeyGameText[] = "DCLM";
const char kUrlKeyRoms[] = "ROMSDIR";
const char kUrlKeyPortal[] = "WEB7294";

namespace {

const char kProductIdService[] = "http://id.tolvex.example/";
const char kLiveInfoPort[] = "8112";

template <size_t N>
std::string Field(const char (&field)[N]) {
    // strnlen stops at the first NUL or after N chars, so a field filled to its full size without
    // a terminator still gives at most N chars.
    return std::string(field, strnlen(field, N));
}

std::string WithSlash(std::string address) {
    // An empty address becomes "/"; one already ending in '/' is returned unchanged, so no double
    // slash appears.
    if (address.empty() || address.back() != '/') address += '/';
    return address;
}

// "scheme://host" of an address, without port and path.
std::string SchemeAndHost(const std::string& address) {
    const size_t scheme = address.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    return address.substr(0, address.find_first_of(":/", hostStart));
}

}  // namespace

std::string WebHostAddress() {
    const std::string host = Field(g_config.webHostUrl);
    return WithSlash(host.empty() ? kProductWebEndpoint : host);
}

std::string UrlListAddress(const char* key) {
    // A null key gives an empty version value; the key is appended as it is, without escaping.
    return WebHostAddress() + "tvxplat/scrips/GetUrls.aspx?version=" + (key ? key : "");
}

std::string WebDataBase() {
    const std::string base = Field(g_config.webBaseUrl);
    return base.empty() ? WebHostAddress() + "news" : base;
}

std::string NoticeAddress() { return NoticeAddress(WebDataBase()); }
std::string NoticeAddress(const std::string& webDataBase) { return webDataBase + "/notice.txt"; }

std::string OnlineConfigAddress() { return OnlineConfigAddress(WebDataBase()); }
std::string OnlineConfigAddress(const std::string& webDataBase) {
    return webDataBase + "/config_ol2.txt";
}

std::string LiveInfoAddress() {
    const std::string configured = Field(g_config.liveInfoUrl);
    if (!configured.empty()) return configured;
    return SchemeAndHost(WebHostAddress()) + ":" + kLiveInfoPort + "/tvxliveinf?";
}

std::string SsoPageAddress() {
    const std::string service = Field(g_config.idServiceUrl);
    return WithSlash(service.empty() ? kProductIdService : service) + "sso/tvxlogin.aspx?";
}
