// The main of every test program: those that hold a folder's tests and those of their own
// (Xvfb, ALONE). `--tolvex-test-files=a.cpp,b.cpp` (paths relative to the source tree) runs
// only the tests defined in those files, the files of one test group, so that ctest keeps one
// test per group while the folder is compiled and linked as one program. A --gtest_filter
// given as well narrows the group further. A group without a single test fails: a misnamed
// group must not pass by running nothing. Without the flag every test of the program runs.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ChildEnvironment.h"

namespace {

constexpr char kFilesFlag[] = "--tolvex-test-files=";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool AnyMatch(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& p : patterns)
        if (fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// gtest's filter: positive patterns, then after the first '-' the negative ones.
bool FilterMatches(const std::string& filter, const std::string& name) {
    const size_t dash = filter.find('-');
    std::vector<std::string> positive = Split(filter.substr(0, dash), ':');
    const std::vector<std::string> negative =
        dash == std::string::npos ? std::vector<std::string>() : Split(filter.substr(dash + 1), ':');
    if (positive.empty()) positive.push_back("*");
    return AnyMatch(positive, name) && !AnyMatch(negative, name);
}

bool InPart(const std::vector<std::string>& files, const char* file) {
    const std::string path(file ? file : "");
    for (const std::string& f : files)
        if (path == f || (path.size() > f.size() && path.compare(path.size() - f.size(), f.size(), f) == 0 &&
                          path[path.size() - f.size() - 1] == '/'))
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: every fetch a test makes, and every program it starts,
    // reaches the loopback stand-ins whatever proxy the user's shell names.
    testsupport::ClearProxySettings();
    std::vector<std::string> files;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFilesFlag, sizeof kFilesFlag - 1) == 0)
            for (const std::string& f : Split(argv[i] + sizeof kFilesFlag - 1, ',')) files.push_back(f);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    ::testing::InitGoogleTest(&argc, argv);
    if (files.empty()) return RUN_ALL_TESTS();

    const std::string userFilter = GTEST_FLAG_GET(filter);
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    std::string filter;
    size_t inPart = 0;
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *all.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            if (!InPart(files, info.file())) continue;
            ++inPart;
            const std::string name = std::string(suite.name()) + "." + info.name();
            if (!FilterMatches(userFilter, name)) continue;
            if (!filter.empty()) filter += ':';
            filter += name;
        }
    }
    if (inPart == 0) {
        std::fprintf(stderr, "no tests are defined in this test group's files\n");
        return 1;
    }
    GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
    return RUN_ALL_TESTS();
}
