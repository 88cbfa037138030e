// The product's web endpoints as the stand-in serves them to the client: the URL-list
// service with its keys, the announcement, the notice texts, the online activity
// configuration, the live-information endpoint, the single-sign-on page, and files (avatar
// configuration and pictures, proxy list, game files) from a folder.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "stubs/web-server/WebLinksSite.h"
#include "stubs/web-server/WebServer.h"

namespace webstub {

struct ProductSite {
    // Replies of "/tvxplat/scrips/GetUrls.aspx?version=<key>"; an address starting with "/"
    // is served under this server's base address. Other keys get 404.
    std::map<std::string, std::string> urlLists = {
        {"AVATAR", "/avatar/"},          {"PROXY", "/proxy/proxycfg.xml"},
        {"CUSTOMGAME", "/customgame/"},  {"DCLM", "/dclm/"},
        {"ROMSDIR", "/roms/"},           {"WEB7294", "/portal/login?"}};
    std::string webBasePath = "/web";                // the web data base (no trailing "/")
    std::string announcePath = "/update/accv37.txt";
    std::string announcement = u8"欢迎来到本地测试服务器";
    std::string notice = u8"今晚八点比赛\\n[请准时参加]";  // served as "notice=<text>"
    std::string onlineConfig = "[lottery]\r\ntargeturl=\r\n";
    int liveInfoResult = 0;
    std::string liveInfoAuth = "stand-in-ticket";
    // The live-information endpoint answers only queries signed with this key.
    std::string liveInfoKey = "5D41402ABC4B2A76B9719D911017C592";
    // Serve the web links (WebLinksSite.h) instead of `onlineConfig`.
    bool webLinks = false;
    std::filesystem::path files;                     // GET of other paths; none when empty
    // The initial-state file handed out with the patches (GameFiles.h); none when empty.
    std::filesystem::path patchInitState;
};

// The addresses a client's settings name to reach the site on `server`.
struct ProductSiteAddresses {
    std::string webHost;    // `webHostUrl`, ends in "/"
    std::string webBase;    // `webBaseUrl`, no trailing "/"
    std::string announce;   // `announceurl`
    std::string idService;  // `idServiceUrl`
    std::string liveInfo;   // `liveInfoUrl`, ends in "?"
};

// Scripts the site's paths on a started server.
ProductSiteAddresses ServeProductSite(WebServer& server, const ProductSite& site);

}  // namespace webstub
