// The stand-in site's web links: the online activity configuration "config_ol2.txt" with
// its link and activity image sets (CEGUI 0.8 image-set files, fetched as "<name>.txt")
// and their pictures, and the live-information endpoint, which checks each query's
// signature (its own MD5) and answers "result=%d,auth=%s".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stubs/web-server/WebServer.h"

namespace webstub {

struct WebLink {
    std::string targetUrl;
    std::string pos;  // "left,top,right,bottom"; empty leaves the key out
    int cmd = 0;
};

struct WebLinksSite {
    std::string basePath = "/web";  // where config_ol2.txt lies
    // In the bottom-right corner that the login window, the chooser and the lobby leave free.
    std::vector<WebLink> links = {
        {"http://127.0.0.1/news.html", "0.725,0.925,0.805,0.985", 0},
        {"", "0.81,0.925,0.89,0.985", 2},
        {"", "0.895,0.925,0.975,0.985", 1},
    };
    std::vector<WebLink> activities = {
        {"http://127.0.0.1/act0.html", "0.1,0.3,0.45,0.6", 0},
        {"", "0.55,0.3,0.9,0.6", 2},
    };
    bool activityBackground = true;  // the activity image set defines "bk"
    std::string liveStreamUrl = "http://127.0.0.1/live.html";
    std::string lotteryUrl = "";
};

// The body of the configuration file that names the site's files under `base` (the
// server's address without the trailing "/").
std::string WebLinksConfigText(const WebLinksSite& site, const std::string& base);
// Scripts config_ol2.txt, the image sets and the pictures on a started server.
void ServeWebLinks(WebServer& server, const WebLinksSite& site);

// A PNG picture of w x h pixels in one colour with a lighter frame (stored, not packed).
std::string FramedPng(uint32_t width, uint32_t height, uint32_t rgba);
// Button pictures: per entry a row of four 64 x 32 cells (normal, hover, pushed, disabled
// shades of one colour), then a 300 x bkHeight background in another.
std::string ButtonSheetPng(size_t count, uint32_t rgba, uint32_t bkHeight, uint32_t bkRgba);
// The link buttons' pictures: per entry a row of four 64 x 32 cells (normal, hover, pushed,
// disabled) of a coloured button with a white sign on it, entry i showing sign i % 3 (a
// page, a house, a globe) in colour i % 3 (blue, green, orange).
std::string LinkSheetPng(size_t count);
// CEGUI 0.8 image-set text: name, picture file, and images (name, x, y, w, h).
struct StubImage {
    std::string name;
    int x, y, w, h;
};
std::string ImagesetText(const std::string& name, const std::string& picture, const std::vector<StubImage>& images);

// The live-information endpoint: "result=<result>,auth=<auth>" for a query whose "sign"
// is the MD5 of "app_id=A&username=N&user_id=U&session_id=S" (the decoded name) and the
// key, else "result=3,auth=".
Reply LiveInfoReply(const Request& request, const std::string& key, int result, const std::string& auth);
// Lower-case hexadecimal MD5 of the bytes.
std::string StubMd5Hex(const std::string& bytes);

}  // namespace webstub
