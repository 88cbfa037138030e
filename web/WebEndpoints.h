// Addresses of the product's web services, built from the settings (g_config), for the
// fetches of the web, entry and lobby windows:
//   web host       `webHostUrl` ("//updateconfig/webhost"), else kProductWebEndpoint: the
//                  URL-list service and the news folder;
//   web data base  `webBaseUrl` (from the update information): notice.txt, config_ol2.txt;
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
// "<web data base>/notice.txt", or "<web host>news/notice.txt" while the base is empty.
// The reply's text is everything after "notice=".
std::string NoticeAddress();
// "<web data base>/config_ol2.txt": the online activity configuration (INI text).
std::string OnlineConfigAddress();
// Start of a live-information query, ending in "?"; the reply is "result=%d,auth=%s".
std::string LiveInfoAddress();
// Start of the single-sign-on page's address, ending in "?".
std::string SsoPageAddress();
