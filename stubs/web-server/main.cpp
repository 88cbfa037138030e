// The stand-in HTTP server as a program, for local runs:
//   tolvex-web-server [--port N] [--root DIR] [--script FILE] [--product-site]
//                     [--no-web-links] [--patch-init FILE] [--log]
// It prints "listening on http://127.0.0.1:<port>/" and runs until SIGINT or SIGTERM.
// --product-site serves the product's web endpoints (ProductSite.h; its paths win over the
// script's) and prints the settings that lead the client to them; --no-web-links leaves
// its online configuration without link buttons and activities; --patch-init names the
// initial-state file it hands out with the patches.
//
// Script file: one reply a line, "<path> <status> [option...]"; several lines for one path
// are served in order, the last one repeating. Options: delay=<ms>, hang, close,
// truncate=<bytes>, type=<content type>, bodyfile=<file beside the script>, and
// body=<text> (the rest of the line). '#' starts a comment line.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stubs/web-server/ProductSite.h"
#include "stubs/web-server/WebServer.h"

namespace {

bool LoadScript(const std::string& file, webstub::WebServer& server) {
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "web-server: cannot read %s\n", file.c_str());
        return false;
    }
    auto folder = std::filesystem::path(file).parent_path();
    std::map<std::string, std::vector<webstub::Reply>> replies;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string path, word;
        if (!(words >> path) || path[0] == '#') continue;
        webstub::Reply reply;
        while (words >> word) {
            if (word.rfind("body=", 0) == 0) {
                std::string rest;
                std::getline(words, rest);
                reply.body = word.substr(5) + rest;
                break;
            }
            if (word == "hang") reply.hang = true;
            else if (word == "close") reply.close = true;
            else if (word.rfind("delay=", 0) == 0) reply.delayMs = uint32_t(std::strtoul(word.c_str() + 6, nullptr, 10));
            else if (word.rfind("truncate=", 0) == 0) reply.truncateAt = std::strtoull(word.c_str() + 9, nullptr, 10);
            else if (word.rfind("type=", 0) == 0) reply.contentType = word.substr(5);
            else if (word.rfind("bodyfile=", 0) == 0) {
                std::ifstream body(folder / word.substr(9), std::ios::binary);
                if (!body) {
                    std::fprintf(stderr, "web-server: line %d: cannot read %s\n", number, word.c_str() + 9);
                    return false;
                }
                std::ostringstream content;
                content << body.rdbuf();
                reply.body = content.str();
            } else if (word.find_first_not_of("0123456789") == std::string::npos) {
                reply.status = std::atoi(word.c_str());
            } else {
                std::fprintf(stderr, "web-server: line %d: unknown option %s\n", number, word.c_str());
                return false;
            }
        }
        replies[path].push_back(std::move(reply));
    }
    for (auto& entry : replies) server.Script(entry.first, std::move(entry.second));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    webstub::WebServer server;
    unsigned long port = 0;
    bool productSite = false;
    bool webLinks = true;
    std::string patchInit;
    std::vector<std::string> scripts;  // loaded after the product site, so that they win over it
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            port = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--root" && hasValue) {
            server.ServeFolder(argv[++i]);
        } else if (arg == "--script" && hasValue) {
            scripts.push_back(argv[++i]);
        } else if (arg == "--product-site") {
            productSite = true;
        } else if (arg == "--no-web-links") {
            webLinks = false;
        } else if (arg == "--patch-init" && hasValue) {
            patchInit = argv[++i];
        } else if (arg == "--log") {
            server.SetLogging(true);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--port N] [--root DIR] [--script FILE] [--product-site] "
                         "[--no-web-links] [--patch-init FILE] [--log]\n",
                         argv[0]);
            return 2;
        }
    }
    if (port > 65535) {
        std::fprintf(stderr, "web-server: bad port\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
    if (!server.Start(uint16_t(port))) {
        std::fprintf(stderr, "web-server: cannot listen on 127.0.0.1:%lu\n", port);
        return 1;
    }
    std::printf("listening on %s\n", server.BaseUrl().c_str());
    if (productSite) {
        webstub::ProductSite product;
        product.webLinks = webLinks;
        product.patchInitState = patchInit;
        const webstub::ProductSiteAddresses site = webstub::ServeProductSite(server, product);
        std::printf("webhost %s\nwebbase %s\nannounceurl %s\nidservice %s\nliveinfo %s\n",
                    site.webHost.c_str(), site.webBase.c_str(), site.announce.c_str(),
                    site.idService.c_str(), site.liveInfo.c_str());
    }
    for (const std::string& script : scripts)
        if (!LoadScript(script, server)) return 2;
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
    return 0;
}
