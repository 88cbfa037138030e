// Entity fan-outs for the tests of the XML reader, and a budget on what libxml2 allocates
// while one is read: a reader that expands them runs out of its budget at once (and the
// test fails) instead of spending minutes and gigabytes first.
#pragma once
#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace xmlbomb {

struct Bomb {
    const char* what;
    std::string declarations;  // the DOCTYPE's internal subset
    std::string use;           // the references, as an element's text
    size_t expanded;           // characters the references stand for
};

inline std::string Repeat(const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// One level: 1,000 references to an entity of 1,000 references to one of 1,000 characters
// (1 GB expanded, 7 KB written). Two levels: 1,000 characters, 30 of those, 30 of those,
// used 300 times (270 MB); libxml2 itself refuses wider two-level trees as loops, and the
// first references come singly for the same reason.
inline std::vector<Bomb> Bombs() {
    const std::string chars(1000, 'x');
    return {
        {"one level", "<!ENTITY a \"" + chars + "\"><!ENTITY b \"" + Repeat("&a;", 1000) + "\">",
         Repeat("&b;", 1000), size_t(1000) * 1000 * 1000},
        {"two levels",
         "<!ENTITY a \"" + chars + "\"><!ENTITY b \"" + Repeat("&a;", 30) + "\"><!ENTITY c \"" +
             Repeat("&b;", 30) + "\">",
         "&a;&b;" + Repeat("&c;", 300), size_t(1000) * 30 * 30 * 300},
    };
}

// The document: XML declaration, DOCTYPE of `root` with the bomb's declarations, then
// `body` with every "{}" replaced by the bomb's references.
inline std::string Document(const Bomb& bomb, const std::string& root, std::string body) {
    for (size_t at; (at = body.find("{}")) != std::string::npos;) body.replace(at, 2, bomb.use);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE " + root + " [" + bomb.declarations + "]>\n" +
           body;
}

// While alive, libxml2 allocates through counters that refuse to go past `budget` bytes in
// all (the bytes asked for; what is freed is not given back).
class AllocationBudget {
public:
    explicit AllocationBudget(size_t budget) {
        budget_ = budget;
        used_ = 0;
        exceeded_ = false;
        xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
        xmlMemSetup(free, &Malloc, &Realloc, &Strdup);
    }
    ~AllocationBudget() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

    size_t Used() const { return used_.load(); }
    bool Exceeded() const { return exceeded_.load(); }

private:
    static bool Take(size_t n) {
        if (used_.fetch_add(n) + n > budget_) {
            exceeded_ = true;
            return false;
        }
        return true;
    }
    static void* Malloc(size_t n) { return Take(n) ? std::malloc(n) : nullptr; }
    static void* Realloc(void* p, size_t n) { return Take(n) ? std::realloc(p, n) : nullptr; }
    static char* Strdup(const char* s) {
        const size_t n = std::strlen(s) + 1;
        char* copy = static_cast<char*>(Malloc(n));
        if (copy) std::memcpy(copy, s, n);
        return copy;
    }

    static inline size_t budget_ = 0;
    static inline std::atomic<size_t> used_{0};
    static inline std::atomic<bool> exceeded_{false};
    xmlFreeFunc free_ = nullptr;
    xmlMallocFunc malloc_ = nullptr;
    xmlReallocFunc realloc_ = nullptr;
    xmlStrdupFunc strdup_ = nullptr;
};

// Generous for a file of a few kilobytes; far below any expansion of the bombs.
constexpr size_t kReadBudget = 8u << 20;

}  // namespace xmlbomb
