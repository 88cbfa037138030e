// The settings files as libxml2 documents: loading, saving, XPath selection and the
// dt:dt typed values. ConfigDoc is the program's one XML reader: the settings, the proxy
// lists and every other XML file or download go through it, so that none can declare
// entities and every read costs in proportion to the document.
#pragma once
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

// The XML data-types namespace that the settings' dt:dt attributes live in.
constexpr char kDataTypesNs[] = "urn:schemas-microsoft-com:datatypes";

// Hosts of the product's own services, the defaults of the settings that name them.
constexpr char kProductLoginHost[] = "login.tolvex.example";
constexpr char kProductProxyHost[] = "proxy.tolvex.example";
constexpr char kProductWebEndpoint[] = "http://www.tolvex.example/";

class ConfigDoc {
public:
    ConfigDoc() = default;
    explicit ConfigDoc(xmlDoc* doc) : doc_(doc) {}
    ~ConfigDoc() { Reset(); }
    ConfigDoc(const ConfigDoc&) = delete;
    ConfigDoc& operator=(const ConfigDoc&) = delete;

    // False when the file is missing, unreadable or not well-formed XML (no output on
    // stderr, no network, no external entities). A document that declares entities (in a
    // DOCTYPE's internal subset) counts as malformed.
    bool Load(const std::string& path);
    // The same for a document held in memory (a download).
    bool LoadMemory(const char* bytes, size_t size);
    // Written to a temporary file that has to load back before it is renamed over path, so
    // a failed write never leaves a half file nor one this reader refuses. Indented; in the
    // document's own encoding where that reads back (UTF-8, GBK, GB2312, UTF-16), else UTF-8.
    bool Save(const std::string& path) const;

    xmlDoc* get() const { return doc_; }
    void Reset(xmlDoc* doc = nullptr);
    xmlDoc* Release() {
        xmlDoc* doc = doc_;
        doc_ = nullptr;
        return doc;
    }

    // Elements an XPath expression selects, in document order.
    std::vector<xmlNode*> Select(const char* xpath) const;
    xmlNode* SelectFirst(const char* xpath) const;

private:
    xmlDoc* doc_ = nullptr;
};

// Elements an XPath expression selects in any document, in document order.
std::vector<xmlNode*> SelectNodes(xmlDoc* doc, const char* xpath);

// Text of an element (UTF-8): its text and CDATA, those of its descendants included,
// without surrounding white space. Entity references are not expanded.
std::string NodeText(const xmlNode* node);
// The first selected element's text; nothing when the key selects no element.
std::optional<std::string> SelectText(const ConfigDoc& doc, const char* xpath);
// Replaces the element's content by one text node (characters escaped on output).
void SetNodeText(xmlNode* node, const std::string& utf8);

// Typed values read from an element's text; nothing when the text does not parse, so the
// caller keeps its default. Booleans: "1"/"true" and "0"/"false"; ints: decimal in the
// 32-bit range; doubles: finite decimal numbers.
std::optional<bool> ParseBool(const std::string& text);
std::optional<int32_t> ParseInt(const std::string& text);
std::optional<double> ParseDouble(const std::string& text);
std::string FormatDouble(double value);

// Selects the first element matching parentPath, appends a new element `name` (no
// namespace) as its last child, with dt:dt = type when type is given and the text value
// when value is given. 0 done; 1 when the parent is missing or a step fails.
int32_t SetConfigNode(const char16_t* parentPath, const char16_t* name, const char16_t* type,
                      const char16_t* value, xmlDoc* document);
// The same for UTF-8 texts; the new element, or null.
xmlNode* SetConfigNodeUtf8(const char* parentPath, const char* name, const char* type,
                           const char* value, xmlDoc* document);
