// The proxy list files: proxycfg.xml, published by the platform and fetched each time a
// login window opens, and proxyscanned.xml, the client's record of its last probe results
// and selected entry. The readers and the writer are ServerProber's (ServerList.h); these
// are the element helpers they share.
#pragma once
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char kProxyConfigFile[] = "proxycfg.xml";
constexpr char kScannedProxiesFile[] = "proxyscanned.xml";
constexpr size_t kProxyUrlMax = 259;

// The first child element `child` of `node`: false when missing; else `buffer` is cleared
// and receives the text in the system code page, cut on a character boundary to fit.
bool ReadChildText(const xmlNode* node, const char* child, char* buffer, size_t size);
// False when the child is missing or its text is no 32-bit decimal number.
bool ReadChildInt(const xmlNode* node, const char* child, int32_t* out);
// Appends element `name` to `parent`, with dt:dt = type and the text value when given.
bool AddTypedElement(xmlNode* parent, const char* name, const char* type, const char* value, xmlNode** out);

// A proxy-list address reply is usable when it is one http(s) address of at most 259 bytes,
// without blanks or line breaks.
bool IsUsableProxyUrl(const std::string& text);
