/*
 * Puts the product's web endpoints on one web server and returns the addresses a client's settings
 * need to reach them. URL lists, announcement, notices and live information come from the
 * ProductSite values; game files and the match-service API keep their defaults except the patch
 * initial-state file; a folder, when given, serves the remaining files.
 */
#include "stubs/web-server/ProductSite.h"

#include "stubs/web-server/GameFiles.h"
#include "stubs/web-server/MatchServiceApi.h"

namespace webstub {

ProductSiteAddresses ServeProductSite(WebServer& server, const ProductSite& site) {
    // BaseUrl() ends in "/", the site's paths start with one.
    const std::string base = server.BaseUrl().substr(0, server.BaseUrl().size() - 1);
    ProductSiteAddresses a;
    a.webHost = server.BaseUrl();
    a.webBase = base + site.webBasePath;
    a.announce = base + site.announcePath;
    a.idService = server.BaseUrl();
    a.liveInfo = base + "/tvxliveinf?";

    std::map<std::string, std::string> lists;
    for (const auto& [key, address] : site.urlLists)
        lists[key] = !address.empty() && address[0] == '/' ? base + address : address;
    server.Handle("/tvxplat/scrips/GetUrls.aspx", [lists](const Request& request) {
        auto it = lists.find(request.Query("version"));
        // An unknown or missing version key answers 404 with an empty body.
        return it == lists.end() ? Answer(404, "") : Answer(200, it->second);
    });
    server.Script(site.announcePath, Answer(200, site.announcement));
    server.Script("/news/notice.txt", Answer(200, "notice=" + site.notice));
    server.Script(site.webBasePath + "/notice.txt", Answer(200, "notice=" + site.notice));
    if (site.webLinks) {
        WebLinksSite links;
        links.basePath = site.webBasePath;
        ServeWebLinks(server, links);
    } else {
        // Also at the built-in web data base, which a client without one in its settings uses.
        server.Script("/news/config_ol2.txt", Answer(200, site.onlineConfig));
        server.Script(site.webBasePath + "/config_ol2.txt", Answer(200, site.onlineConfig));
    }
    server.Handle("/tvxliveinf", [site](const Request& request) {
        return LiveInfoReply(request, site.liveInfoKey, site.liveInfoResult, site.liveInfoAuth);
    });
    Reply page = Answer(200, "<html><body>single sign-on</body></html>");
    page.contentType = "text/html";
    server.Script("/sso/tvxlogin.aspx", page);
    GameFiles games;
    games.initStateFile = site.patchInitState;
    ServeGameFiles(server, games);
    ServeMatchServiceApi(server);
    if (!site.files.empty()) server.ServeFolder(site.files);
    return a;
}

}  // namespace webstub
