// Helpers of the settings tests: a scratch working folder, files, canonical XML and
// update-information blocks built the way the platform's servers build them.
#pragma once
#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "base/Checksums.h"
#include "base/Des.h"

namespace cfgtest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline fs::path SourceData(const std::string& name) { return fs::path(TOLVEX_SOURCE_DIR) / "base/data" / name; }
inline fs::path Fixture(const std::string& name) {
    return fs::path(TOLVEX_SOURCE_DIR) / "tests/config/fixtures" / name;
}

// Each test runs in a fresh working folder of its own (the settings live in the working
// folder), left again at the end.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::path(TOLVEX_TEST_TMP) /
                  (std::string("config-") + info->test_suite_name() + "-" + info->name() + "-" +
                   std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        if (!HasFailure()) fs::remove_all(folder_);
    }
    void UseShippedFiles() {
        fs::copy_file(SourceData("config.xml"), "config.xml", fs::copy_options::overwrite_existing);
        fs::create_directories("Config");
        fs::copy_file(SourceData("Empty.xml"), "Config/Empty.xml", fs::copy_options::overwrite_existing);
    }
    fs::path folder_, previous_;
};

// XML with blank text between elements dropped, in canonical form (C14N 1.0), so files
// that differ only in layout compare equal.
inline std::string Canonical(const std::string& xml) {
    xmlDoc* doc = xmlReadMemory(xml.data(), int(xml.size()), nullptr, nullptr,
                                XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return "<not well-formed>";
    xmlChar* out = nullptr;
    int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &out);
    std::string text = n >= 0 && out ? std::string(reinterpret_cast<char*>(out), size_t(n)) : "<c14n failed>";
    xmlFree(out);
    xmlFreeDoc(doc);
    return text;
}

// Update information as the servers make it.
struct UpdateBlock {
    std::vector<std::string> entries;
    static constexpr int32_t kEntryCount = INT32_MIN;
    int32_t count = kEntryCount;  // stored entry count; by default the number of entries
    bool breakCheck = false;    // store a wrong check value
    size_t padTo = 0;           // zero bytes appended up to this length
    std::string key = "4627380154726831";

    std::vector<uint8_t> Plain() const {
        std::vector<uint8_t> b(16, 0);
        std::memcpy(b.data() + 4, "TESTBLK0", 8);
        int32_t n = count == kEntryCount ? int32_t(entries.size()) : count;
        for (int i = 0; i < 4; ++i) b[12 + i] = uint8_t(uint32_t(n) >> (8 * i));
        for (const std::string& e : entries) {
            b.insert(b.end(), e.begin(), e.end());
            b.push_back(0);
        }
        if (b.size() < padTo) b.resize(padTo, 0);
        b.resize((b.size() + 7) / 8 * 8, 0);  // the check value covers whole cipher blocks
        uint32_t crc = Crc32(b.data(), int32_t(b.size())) ^ (breakCheck ? 1u : 0u);
        for (int i = 0; i < 4; ++i) b[i] = uint8_t(crc >> (8 * i));
        return b;
    }
    std::string Text() const { return Seal(Plain(), key); }

    // Enciphers any plain block (the caller has set its check value) and wraps it in Base64.
    static std::string Seal(std::vector<uint8_t> plain, const std::string& key) {
        std::vector<uint8_t> sealed((plain.size() + 7) / 8 * 8);
        EXPECT_EQ(DesEncrypt(plain.data(), int32_t(plain.size()), sealed.data(), key.c_str()), 0u);
        std::vector<char> text(size_t(Base64EncodeNeeds(uint32_t(sealed.size()))));
        int32_t size = int32_t(text.size());
        EXPECT_EQ(Base64Encode(sealed.data(), uint32_t(sealed.size()), text.data(), &size), 0u);
        return std::string(text.data(), size_t(size));
    }
};

}  // namespace cfgtest
