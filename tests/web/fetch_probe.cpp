// A program a test starts that fetches as the product does: the downloader's text fetch of
// its one argument, with libcurl reading the environment it was given. It prints the text
// and ends with 0 when the fetch came through, 1 otherwise.
#include <curl/curl.h>

#include <cstdio>

#include "web/DlDlg.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    char text[256] = {};
    bool ok;
    {
        CDlDlg downloader;
        ok = downloader.HttpGet(argv[1], text, int32_t(sizeof text), nullptr, 0);
    }
    curl_global_cleanup();
    std::printf("%s\n", text);
    return ok ? 0 : 1;
}
