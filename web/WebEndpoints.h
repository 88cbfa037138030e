// Addresses of the product's web services, built from the settings (g_config), for the
// fetches of the web, entry and lobby windows:
//   web host       `webHostUrl` ("//updateconfig/webhost"), else kProductWebEndpoint: the
//                  URL-list service and the news folder;
//   web data base  `webBaseUrl` (from the update information), else the web host's
//                  "news" folder: notice.txt, config_ol2.txt;
//   ID service     `idServiceUrl` ("//updateconfig/idservice"): the single-sign-on page;
//   live info      `liveInfoUrl` ("//updateconfig/liveinfo"), else the web host on port
//                  8112: the signed live-information queries.
// Every reply that the client relies on counts only with HTTP status 200 (CDlDlg).
#pragma once
#include <string>

// Keys of the URL-list service. Each reply is one plain address: a base to which file
// names are appended, or a page address.
extern const char kUrlKeyAvatar[];      // "AVATAR": avatar base (avacfg.xml and pictures)
extern const char kUrlKeyProxy[];       // "PROXY": address of proxycfg.xml
extern const char kUrlKeyCustomGame[];  // "CUSTOMGAME": patch and initial-state files
extern const char kUrlKeyGameText[];    // "DCLM": game description texts
extern const char kUrlKeyRoms[];        // "ROMSDIR": ROM archives
extern const char kUrlKeyPortal[];      // "WEB7294": the portal's login address prefix

// The web host, ending in "/".
std::string WebHostAddress();
// "<web host>tvxplat/scrips/GetUrls.aspx?version=<key>"
std::string UrlListAddress(const char* key);
// The web data base, without a trailing "/": `webBaseUrl`, or "<web host>news" while it is
// empty (no update information yet, or one without a P entry). Every address of the web
// data starts with it; a thread that fetches them takes it on the thread that starts it.
std::string WebDataBase();
// "<web data base>/notice.txt". The reply's text is everything after "notice=".
std::string NoticeAddress();
std::string NoticeAddress(const std::string& webDataBase);
// "<web data base>/config_ol2.txt": the online activity configuration (INI text).
std::string OnlineConfigAddress();
std::string OnlineConfigAddress(const std::string& webDataBase);
// Start of a live-information query, ending in "?"; the reply is "result=%d,auth=%s".
std::string LiveInfoAddress();
// Start of the single-sign-on page's address, ending in "?".
std::string SsoPageAddress();
