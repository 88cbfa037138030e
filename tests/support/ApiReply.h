// A reply of the stand-in API server as the program reads it: code 0 and a "data" member that
// holds JSON as a string.
#pragma once
#include <string>

namespace testsupport {

inline std::string ApiReply(const std::string& inner) {
    std::string escaped;
    for (char c : inner) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "{\"code\":0,\"data\":\"" + escaped + "\"}";
}

}  // namespace testsupport
