// The environment of a program a test starts (the program, the development program, a
// helper built from the product's code): the test's own, without the program's switches
// (TOLVEX_*) that the shell running the tests may have set. Those change what the program
// writes and does (debug lines on stderr, frame logs, window-tree dumps), so a test names
// every one it relies on, and the user's shell cannot change a result.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildEnvironment {
public:
    // `entries` ("NAME=value") come first and replace the test's own of the same names.
    explicit ChildEnvironment(const std::vector<std::string>& entries = {}) : text_(entries) {
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name.rfind("TOLVEX_", 0) == 0 || Given(name)) continue;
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

// The same for a test that runs the program's main object in its own process: clears the
// switches of the shell that started it; the test then sets those it relies on.
inline void ClearProgramSwitches() {
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("TOLVEX_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : names) unsetenv(name.c_str());
}

}  // namespace testsupport
