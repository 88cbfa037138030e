// Serves the stand-in product site and points the program's settings at it.
#pragma once
#include <cstdio>

#include "base/Config.h"
#include "stubs/web-server/ProductSite.h"

namespace testsupport {

inline webstub::ProductSiteAddresses ServeSiteToSettings(webstub::WebServer& web, const webstub::ProductSite& site) {
    const webstub::ProductSiteAddresses a = webstub::ServeProductSite(web, site);
    std::snprintf(g_config.webBaseUrl, sizeof g_config.webBaseUrl, "%s", a.webBase.c_str());
    std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", a.webHost.c_str());
    return a;
}

}  // namespace testsupport
