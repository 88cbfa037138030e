// Reading JSON that comes from outside (the API server, web endpoints, downloads). Every
// JSON text the program reads goes through here, so that a hostile reply can only ever be
// "not JSON": nesting is bounded and no parser exception leaves this module.
#pragma once
#include <json/value.h>

#include <string>

// Deepest nesting of arrays and objects accepted; every reply the program reads is far
// flatter.
constexpr unsigned kJsonMaxDepth = 64;

// Parses [begin, end) into *value. False, with *value null, when the text is not JSON,
// nests deeper than kJsonMaxDepth, or the parser fails in any other way.
bool ParseJson(const char* begin, const char* end, Json::Value* value);
inline bool ParseJson(const std::string& text, Json::Value* value) {
    return ParseJson(text.data(), text.data() + text.size(), value);
}
