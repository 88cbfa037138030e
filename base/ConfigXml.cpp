/*
 * Wraps libxml2 for the settings and every other XML text: ConfigDoc owns one xmlDoc, Load reads a
 * file's bytes and hands them to LoadMemory, which keeps a document only when the parse is well
 * formed and has a root. Select and SelectFirst run XPath through SelectNodes and keep element
 * nodes only. NodeText, SetNodeText and the Parse and Format functions turn element text into
 * typed values and back. Save dumps the tree and lets the platform replace the file only when a
 * temporary copy loads back through ConfigDoc. SetConfigNode converts its UTF-16 arguments and
 * calls SetConfigNodeUtf8, which appends a typed element.
 */
#include "base/ConfigXml.h"

#include "platform/Files.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "base/TextConv.h"

namespace {

// The cast changes no bytes, so every text passed to libxml2 here must already be UTF-8.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Set as the XPath context's error handler so a malformed expression prints nothing; SelectNodes
// then returns no nodes.
void IgnoreXmlError(void*, xmlError*) {}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only space, tab, CR and LF are stripped, at both ends: " \n42\t" gives "42", and a text of
// blanks gives "".
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Both callbacks stop the parser at the first entity declaration, so no entity is ever defined or
// expanded.
void RefuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}
void RefuseUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

// The document's own encoding where this reader reads it back; UTF-8 for the rest (the
// XML declaration of a UTF-7 or HZ file, say, would itself be written encoded).
const char* SaveEncoding(const xmlDoc* doc) {
    if (!doc->encoding) return "UTF-8";
    const char* name = reinterpret_cast<const char*>(doc->encoding);
    // The match ignores case but returns the document's own spelling, so a file declared "gbk" is
    // written back as "gbk".
    for (const char* kept : {"UTF-8", "GBK", "GB2312", "UTF-16"})
        if (xmlStrcasecmp(doc->encoding, X(kept)) == 0) return name;
    return "UTF-8";
}

// from_chars takes no leading '+'.
const char* SkipPlus(const std::string& s) { return s.c_str() + (!s.empty() && s[0] == '+' ? 1 : 0); }

}  // namespace

// A null argument just empties the holder.
void ConfigDoc::Reset(xmlDoc* doc) {
    if (doc_) xmlFreeDoc(doc_);
    doc_ = doc;
}

bool ConfigDoc::Load(const std::string& path) {
    // Emptied first, so a failed load never leaves the previous document in place.
    Reset();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return LoadMemory(bytes.data(), bytes.size());
}

bool ConfigDoc::LoadMemory(const char* bytes, size_t size) {
    Reset();
    // The parser takes an int length, hence the limit; empty input is refused.
    if (!bytes || size == 0 || size > size_t(INT32_MAX)) return false;
    xmlInitParser();
    xmlParserCtxt* ctxt = xmlNewParserCtxt();
    if (!ctxt) return false;
    // A document that declares entities is refused at its first declaration: expanding
    // them costs what the author wants, not what the file holds.
    ctxt->sax->entityDecl = RefuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
    // Blank text between elements is dropped (and written back indented), as the settings
    // files were always handled; no network, no DTD loading, no entity substitution.
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes, int(size), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                                        XML_PARSE_NOWARNING);
    // Read before the context is freed; a parse that recovers from errors can still return a
    // document, which is discarded here.
    const bool wellFormed = ctxt->wellFormed != 0;
    xmlFreeParserCtxt(ctxt);
    if (!doc) return false;
    if (!wellFormed || !xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        return false;
    }
    doc_ = doc;
    return true;
}

bool ConfigDoc::Save(const std::string& path) const {
    if (!doc_) return false;
    xmlChar* mem = nullptr;
    int size = 0;
    // The last argument 1 indents; blank text was dropped on load, so the layout is always
    // regenerated.
    xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, SaveEncoding(doc_), 1);
    if (!mem) return false;
    // Only a file that reads back replaces the old one.
    auto readsBack = [](const std::filesystem::path& temp) {
        ConfigDoc check;
        return check.Load(temp.string());
    };
    const bool written = platform::WriteFileReplacing(path, mem, size_t(size), readsBack);
    xmlFree(mem);
    return written;
}

std::vector<xmlNode*> SelectNodes(xmlDoc* doc, const char* xpath) {
    std::vector<xmlNode*> nodes;
    if (!doc || !xpath) return nodes;
    xmlXPathContext* ctx = xmlXPathNewContext(doc);
    if (!ctx) return nodes;
    ctx->error = IgnoreXmlError;
    xmlXPathObject* result = xmlXPathEvalExpression(X(xpath), ctx);
    // Only node-set results count: an expression yielding a number or string, or failing to
    // compile, gives an empty vector.
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNode* n = result->nodesetval->nodeTab[i];
            // Attributes and text nodes are skipped, so "//a/@b" selects nothing.
            if (n && n->type == XML_ELEMENT_NODE) nodes.push_back(n);
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return nodes;
}

std::vector<xmlNode*> ConfigDoc::Select(const char* xpath) const { return SelectNodes(doc_, xpath); }

// The whole selection is built even though only its first element is used.
xmlNode* ConfigDoc::SelectFirst(const char* xpath) const {
    std::vector<xmlNode*> nodes = Select(xpath);
    return nodes.empty() ? nullptr : nodes.front();
}

std::string NodeText(const xmlNode* node) {
    // The text and CDATA below the node, in document order. Entity references are not
    // followed, so the text is never longer than the document that holds it.
    std::string text;
    if (!node) return text;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content) text = reinterpret_cast<const char*>(node->content);
        return Trim(text);
    }
    // Comments, processing instructions and other node kinds give "".
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE && node->type != XML_DOCUMENT_NODE)
        return text;
    // An iterative depth-first walk: it descends into element children, and at a node with no next
    // sibling climbs parents until one has a sibling or the start is reached. Example:
    // <a>1<b>2</b>3</a> gives "123"; inner blanks survive, since only the joined text is trimmed.
    const xmlNode* n = node->children;
    while (n) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
            text += reinterpret_cast<const char*>(n->content);
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && n != node && !n->next) n = n->parent;
        if (!n || n == node) break;
        n = n->next;
    }
    return Trim(text);
}

std::optional<std::string> SelectText(const ConfigDoc& doc, const char* xpath) {
    xmlNode* node = doc.SelectFirst(xpath);
    if (!node) return std::nullopt;
    return NodeText(node);
}

void SetNodeText(xmlNode* node, const std::string& utf8) {
    // Removes all children; an empty text then leaves the element with none.
    xmlNodeSetContent(node, nullptr);
    if (!utf8.empty()) xmlAddChild(node, xmlNewDocTextLen(node->doc, X(utf8.c_str()), int(utf8.size())));
}

std::optional<bool> ParseBool(const std::string& text) {
    // Only lower-case words match; "TRUE" gives nothing, while any nonzero integer such as "2" or
    // "-1" is true.
    if (text == "true") return true;
    if (text == "false") return false;
    std::optional<int32_t> n = ParseInt(text);
    if (!n) return std::nullopt;
    return *n != 0;
}

std::optional<int32_t> ParseInt(const std::string& text) {
    const char* begin = SkipPlus(text);
    const char* end = text.c_str() + text.size();
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // A trailing character, "" or "+" alone, or a value outside int32 such as "3000000000" gives
    // nothing.
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

std::optional<double> ParseDouble(const std::string& text) {
    const char* begin = SkipPlus(text);
    const char* end = text.c_str() + text.size();
    double value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // from_chars accepts "inf" and "nan"; the finiteness test refuses them.
    if (ec != std::errc() || ptr != end || begin == end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string FormatDouble(double value) {
    char buf[64];
    // to_chars writes the shortest text that reads back to the same double, e.g. 0.5 gives "0.5".
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, ptr) : std::string("0");
}

xmlNode* SetConfigNodeUtf8(const char* parentPath, const char* name, const char* type,
                           const char* value, xmlDoc* document) {
    if (!parentPath || !name || !document) return nullptr;
    // Names that are not valid XML names, such as "a b" or "1x", are refused before the document
    // changes.
    if (xmlValidateName(X(name), 0) != 0) return nullptr;
    std::vector<xmlNode*> parents = SelectNodes(document, parentPath);
    if (parents.empty()) return nullptr;
    xmlNode* parent = parents.front();
    xmlNode* node = xmlNewDocNode(document, nullptr, X(name), nullptr);
    if (!node) return nullptr;
    if (!xmlAddChild(parent, node)) {
        xmlFreeNode(node);
        return nullptr;
    }
    if (type) {
        // An in-scope declaration of the namespace is reused whatever its prefix; otherwise dt is
        // declared on the new element itself.
        xmlNs* ns = xmlSearchNsByHref(document, node, X(kDataTypesNs));
        if (!ns) ns = xmlNewNs(node, X(kDataTypesNs), X("dt"));
        if (!ns || !xmlSetNsProp(node, ns, X("dt"), X(type))) return nullptr;
    }
    if (value) SetNodeText(node, value);
    return node;
}

int32_t SetConfigNode(const char16_t* parentPath, const char16_t* name, const char16_t* type,
                      const char16_t* value, xmlDoc* document) {
    // A null type or value stays null, so no attribute or no text is added; a null document yields
    // 1 through SetConfigNodeUtf8.
    if (!parentPath || !name) return 1;
    std::string typeText = type ? U16ToUtf8(type) : std::string();
    std::string valueText = value ? U16ToUtf8(value) : std::string();
    xmlNode* node = SetConfigNodeUtf8(U16ToUtf8(parentPath).c_str(), U16ToUtf8(name).c_str(),
                                      type ? typeText.c_str() : nullptr,
                                      value ? valueText.c_str() : nullptr, document);
    return node ? 0 : 1;
}
