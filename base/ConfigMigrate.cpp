#include "base/ConfigMigrate.h"

#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <string>

#include "base/ConfigXml.h"
#include "base/UpdateInfo.h"

namespace {

const char kConfigFile[] = "config.xml";

// Renames the root of layouts 24 and older and binds the data-types prefix on it.
const char kRootStylesheet[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "  <xsl:output method=\"xml\" encoding=\"utf-8\"/>\n"
    "  <xsl:template match=\"/\"><xsl:apply-templates select=\"*\"/></xsl:template>\n"
    "  <xsl:template match=\"@*|node()\">\n"
    "    <xsl:copy><xsl:apply-templates select=\"@*|node()\"/></xsl:copy>\n"
    "  </xsl:template>\n"
    "  <xsl:template match=\"TolvexLiveConfig\">\n"
    "    <TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><xsl:apply-templates/></TolVEXConfig>\n"
    "  </xsl:template>\n"
    "</xsl:stylesheet>\n";

std::string WebUrl(const char* path) { return std::string(kProductWebEndpoint) + path; }

// Replaces the text of the element `key` selects, or creates it under parent.
void Set(ConfigDoc& doc, const char* key, const char* parent, const char* type, const std::string& text) {
    if (xmlNode* node = doc.SelectFirst(key)) {
        SetNodeText(node, text);
        return;
    }
    std::string name(key);
    name = name.substr(name.rfind('/') + 1);
    SetConfigNodeUtf8(parent, name.c_str(), type, text.c_str(), doc.get());
}

// The first server's port or ip; never created.
void SetFirst(ConfigDoc& doc, const char* key, const char* text) {
    if (xmlNode* node = doc.SelectFirst(key)) SetNodeText(node, text);
}

void SetUpdateBin(ConfigDoc& doc) {
    Set(doc, "//updateconfig/updatebin", "//updateconfig", "string", kDefaultUpdateBin);
}
void SetAnnounce(ConfigDoc& doc, const char* path) {
    Set(doc, "//updateconfig/announceurl", "//updateconfig", "string", WebUrl(path));
}
// Most releases only renewed the update information and the announcement page.
void Renew(ConfigDoc& doc, const char* announcePath) {
    SetUpdateBin(doc);
    SetAnnounce(doc, announcePath);
}
void SetFirstPort(ConfigDoc& doc, const char* port) { SetFirst(doc, "//serverconfig/server/port", port); }
void SetFirstIp(ConfigDoc& doc) { SetFirst(doc, "//serverconfig/server/ip", kProductLoginHost); }

// The root change through the stylesheet. Any failure leaves the root as it was.
void ChangeRoot(ConfigDoc& doc) {
    xmlDoc* styleDoc = xmlReadMemory(kRootStylesheet, int(sizeof kRootStylesheet - 1), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!styleDoc) return;
    xsltStylesheet* sheet = xsltParseStylesheetDoc(styleDoc);
    if (!sheet) {
        xmlFreeDoc(styleDoc);
        return;
    }
    ConfigDoc result(xsltApplyStylesheet(sheet, doc.get(), nullptr));
    xsltFreeStylesheet(sheet);  // frees styleDoc too
    if (!result.get() || !xmlDocGetRootElement(result.get()) || !result.Save(kConfigFile)) return;
    // Later steps work on the file as written; should it not read back, its content is in hand.
    ConfigDoc reloaded;
    doc.Reset(reloaded.Load(kConfigFile) ? reloaded.Release() : result.Release());
}

void Upgrade12(ConfigDoc& doc) {
    SetFirstIp(doc);
    SetFirstPort(doc, "401");
    SetAnnounce(doc, "update/announcement.txt");
}
void Upgrade20(ConfigDoc& doc) { SetFirstPort(doc, "402"); }
void Upgrade22(ConfigDoc& doc) {
    SetFirstPort(doc, "403");
    SetUpdateBin(doc);
}
void Upgrade23(ConfigDoc& doc) {
    SetUpdateBin(doc);
    Set(doc, "//uiconfig/uirectangle/winw", "//uiconfig/uirectangle", "int", "800");
    Set(doc, "//uiconfig/uirectangle/winh", "//uiconfig/uirectangle", "int", "600");
}
void Upgrade24(ConfigDoc& doc) {
    ChangeRoot(doc);
    Renew(doc, "update/announcement.txt");
    SetFirstPort(doc, "4000");
    SetFirstIp(doc);
    if (!doc.SelectFirst("//serverconfig/proxyserver"))
        SetConfigNodeUtf8("//serverconfig", "proxyserver", nullptr, nullptr, doc.get());
    const char* proxy = "//serverconfig/proxyserver";
    Set(doc, "//serverconfig/proxyserver/ip", proxy, "string", kProductProxyHost);
    Set(doc, "//serverconfig/proxyserver/port", proxy, "int", "-1");
    Set(doc, "//serverconfig/proxyserver/portbase", proxy, "int", "700");
    Set(doc, "//serverconfig/proxyserver/scanstep", proxy, "int", "2000");
    Set(doc, "//serverconfig/proxyserver/scancount", proxy, "int", "10");
}
void Upgrade25(ConfigDoc& doc) {
    Renew(doc, "update/accv26.txt");
    SetFirstPort(doc, "3000");
}
void Upgrade30(ConfigDoc& doc) { Renew(doc, "update/accv31.txt"); }
void Upgrade31(ConfigDoc& doc) {
    Renew(doc, "update/accv32.txt");
    Set(doc, "//serverconfig/proxyserver/name", "//serverconfig/proxyserver", "string", u8"默认服务器");
}
void Upgrade34(ConfigDoc& doc) { Renew(doc, "update/accv35.txt"); }
void Upgrade35(ConfigDoc& doc) { Renew(doc, "update/accv36.txt"); }
void Upgrade36(ConfigDoc& doc) { Renew(doc, "update/accv37.txt"); }

}  // namespace

const ConfigUpgradeStep ConfigUpgrader[] = {
    {12, Upgrade12}, {20, Upgrade20}, {22, Upgrade22}, {23, Upgrade23}, {24, Upgrade24}, {25, Upgrade25},
    {30, Upgrade30}, {31, Upgrade31}, {34, Upgrade34}, {35, Upgrade35}, {36, Upgrade36}, {-1, nullptr},
};

int32_t MigrateConfig(int32_t target) {
    ConfigDoc doc;
    if (!doc.Load(kConfigFile)) return 1;
    const std::string targetText = std::to_string(target);
    int32_t version = 12;
    if (xmlNode* node = doc.SelectFirst("//version"))
        version = ParseInt(NodeText(node)).value_or(12);
    else
        SetConfigNodeUtf8("/TolvexLiveConfig", "version", "int", targetText.c_str(), doc.get());

    for (const ConfigUpgradeStep* step = ConfigUpgrader; step->upgrade; ++step)
        if (version <= step->version && step->version < target) step->upgrade(doc);

    // A file that had no version (and a root that was already current) gets one now, so
    // the steps, which reset the first server and the announcement, do not rerun.
    if (xmlNode* node = doc.SelectFirst("//version"))
        SetNodeText(node, targetText);
    else
        SetConfigNodeUtf8("/*", "version", "int", targetText.c_str(), doc.get());
    return doc.Save(kConfigFile) ? 0 : 1;
}
