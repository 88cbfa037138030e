#include "base/JsonText.h"

#include <json/reader.h>

#include <memory>

bool ParseJson(const char* begin, const char* end, Json::Value* value) {
    if (!value) return false;
    *value = Json::Value();
    if (!begin || !end || end < begin) return false;
    try {
        Json::CharReaderBuilder builder;
        // JsonCpp throws past this depth rather than reporting an error.
        builder["stackLimit"] = kJsonMaxDepth;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (reader->parse(begin, end, value, &errors)) return true;
    } catch (...) {
        // A depth overrun, or an allocation that failed: either way not JSON we can read.
    }
    *value = Json::Value();
    return false;
}
