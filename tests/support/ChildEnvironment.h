// The environment of a program a test starts (the program, the development program, a
// helper built from the product's code): the test's own, without the program's switches
// (TOLVEX_*) and the proxy settings that the shell running the tests may have set. The
// switches change what the program writes and does (debug lines on stderr, frame logs,
// window-tree dumps); a proxy would carry the fetches from the loopback stand-ins to
// wherever the user's proxy lies, or nowhere. A test names every one it relies on, and the
// user's shell cannot change a result: a test that names a proxy gets no no_proxy of the
// shell's either (a shell behind a proxy keeps loopback away from it), only one it names.
#pragma once
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

inline std::string LowerName(const std::string& name) {
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A proxy setting of libcurl and the other HTTP clients: <scheme>_proxy and all_proxy in
// either case (HTTP_PROXY, https_proxy, ALL_PROXY, ftp_proxy...). no_proxy only narrows
// them: it stays where no proxy is named.
inline bool IsProxyVariable(const std::string& name) {
    const std::string lower = LowerName(name);
    const std::string suffix = "_proxy";
    return lower.size() > suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0 && lower != "no_proxy";
}

// What a test's surroundings must not carry into it: the program's switches and proxies.
inline bool IsShellOnlyVariable(const std::string& name) {
    return name.rfind("TOLVEX_", 0) == 0 || IsProxyVariable(name);
}

// no_proxy in either case: the hosts a proxy setting leaves out.
inline bool IsNoProxyVariable(const std::string& name) { return LowerName(name) == "no_proxy"; }

class ChildEnvironment {
public:
    // `entries` ("NAME=value") come first and replace the test's own of the same names.
    explicit ChildEnvironment(const std::vector<std::string>& entries = {}) : text_(entries) {
        bool namesProxy = false;
        for (const std::string& e : entries) namesProxy = namesProxy || IsProxyVariable(e.substr(0, e.find('=')));
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (IsShellOnlyVariable(name) || (namesProxy && IsNoProxyVariable(name)) || Given(name)) continue;
            text_.push_back(entry);
        }
        for (std::string& e : text_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // For posix_spawn's envp; valid while this lives.
    char* const* envp() const { return pointers_.data(); }
    const std::vector<std::string>& entries() const { return text_; }

private:
    bool Given(const std::string& name) const {
        for (const std::string& e : text_)
            if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') return true;
        return false;
    }

    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

namespace detail {
template <typename Drop>
void UnsetEach(Drop drop) {
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (drop(name)) names.push_back(name);
    }
    for (const std::string& name : names) unsetenv(name.c_str());
}
}  // namespace detail

// The test process's own fetches (the in-process downloader, libscorewire, anything it
// starts with its own environment) go to the loopback stand-ins directly: every test main
// calls this before the first test (TestGroupFilesMain.cpp).
inline void ClearProxySettings() { detail::UnsetEach(IsProxyVariable); }

// The same for a test that runs the program's main object in its own process: clears the
// switches of the shell that started it; the test then sets those it relies on.
inline void ClearProgramSwitches() {
    detail::UnsetEach([](const std::string& name) { return name.rfind("TOLVEX_", 0) == 0; });
}

}  // namespace testsupport
