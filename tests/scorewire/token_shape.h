// The shape of the cache-busting token, for the tests that check it.
#pragma once
#include <string>

// A run of digits, a point, and more digits.
inline bool IsToken(const std::string& text) {
    size_t point = text.find('.');
    auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    return point != std::string::npos && digits(text.substr(0, point)) && digits(text.substr(point + 1));
}
