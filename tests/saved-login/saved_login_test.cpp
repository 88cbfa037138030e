// The saved login file: the exact 264 bytes, reading back, files of the wrong size or
// content, over-long names, and the key taken from the settings.
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/Config.h"
#include "base/Des.h"
#include "tests/support/ConfigTestUtil.h"
#include "ui/entry/SavedLogin.h"

namespace {

using cfgtest::ReadFile;
using cfgtest::WriteFile;

// The plain record laid out field by field, enciphered as the file holds it.
std::string ExpectedFile(const std::u16string& user, const std::u16string& password,
                         const char* key = kDefaultSavedLoginKey, uint32_t version = 1) {
    std::vector<uint8_t> plain(kUserDatSize, 0);
    for (int i = 0; i < 4; ++i) plain[i] = uint8_t(version >> (8 * i));
    auto put = [&](size_t offset, const std::u16string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            plain[offset + 2 * i] = uint8_t(text[i]);
            plain[offset + 2 * i + 1] = uint8_t(text[i] >> 8);
        }
    };
    put(8, user);
    put(136, password);
    std::string coded(kUserDatSize, '\0');
    EXPECT_EQ(DesEncrypt(plain.data(), int32_t(plain.size()), coded.data(), key), 0u);
    return coded;
}

// Loads the saved login into buffers of its own and wipes them, as a careful caller does.
__attribute__((noinline)) void LoadAndWipe() {
    char16_t user[kSavedLoginChars], password[kSavedLoginChars];
    LoadSavedLogin(user, password);
    explicit_bzero(user, sizeof user);
    explicit_bzero(password, sizeof password);
}

// Whether the stack below the caller still holds the text's UTF-16 bytes: the frames the
// last call used lie inside this function's own, never written, buffer.
__attribute__((noinline)) bool StackBelowHolds(const std::u16string& text) {
    volatile uint8_t below[16384];
    std::vector<uint8_t> copy(sizeof below);
    for (size_t i = 0; i < sizeof below; ++i) copy[i] = below[i];
    std::vector<uint8_t> needle;
    for (char16_t c : text) {
        needle.push_back(uint8_t(c));
        needle.push_back(uint8_t(c >> 8));
    }
    return std::search(copy.begin(), copy.end(), needle.begin(), needle.end()) != copy.end();
}

class SavedLogin : public cfgtest::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        saved_ = g_config;
        std::memset(g_config.savedLoginKey, 0, sizeof g_config.savedLoginKey);
    }
    void TearDown() override {
        g_config = saved_;
        ScratchFolder::TearDown();
    }
    // Loads into buffers that hold stale text, so an untouched output shows.
    uint32_t Load() {
        std::u16string stale(kSavedLoginChars - 1, u'x');
        std::memcpy(user, stale.c_str(), sizeof user);
        std::memcpy(password, stale.c_str(), sizeof password);
        return LoadSavedLogin(user, password);
    }
    char16_t user[kSavedLoginChars];
    char16_t password[kSavedLoginChars];
    ConfigData saved_;
};

TEST_F(SavedLogin, WritesTheRecordExactlyAndReadsItBack) {
    ASSERT_EQ(SaveLogin(u"玩家一号", u"pa55word"), 0u);
    EXPECT_EQ(ReadFile(kUserDatFile), ExpectedFile(u"玩家一号", u"pa55word"));
    ASSERT_EQ(Load(), 0u);
    EXPECT_EQ(std::u16string(user), u"玩家一号");
    EXPECT_EQ(std::u16string(password), u"pa55word");

    // Without the password (the keep-password box off) the field stays all zero.
    ASSERT_EQ(SaveLogin(u"someone", nullptr), 0u);
    EXPECT_EQ(ReadFile(kUserDatFile), ExpectedFile(u"someone", u""));
    ASSERT_EQ(Load(), 0u);
    EXPECT_EQ(std::u16string(user), u"someone");
    EXPECT_EQ(std::u16string(password), u"");

    // Switching the box off erases the name too.
    ASSERT_EQ(SaveLogin(nullptr, nullptr), 0u);
    EXPECT_EQ(ReadFile(kUserDatFile), ExpectedFile(u"", u""));
    ASSERT_EQ(Load(), 0u);
    EXPECT_EQ(std::u16string(user), u"");
}

// A file written by an earlier version of the program under the built-in key reads.
TEST_F(SavedLogin, ReadsAFileWrittenElsewhereUnderTheBuiltInKey) {
    WriteFile(kUserDatFile, ExpectedFile(u"old-user", u"old-pass"));
    ASSERT_EQ(Load(), 0u);
    EXPECT_EQ(std::u16string(user), u"old-user");
    EXPECT_EQ(std::u16string(password), u"old-pass");
}

TEST_F(SavedLogin, BadFilesCountAsMissing) {
    const std::string good = ExpectedFile(u"name", u"secret");
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one byte short", good.substr(0, kUserDatSize - 1)},
        {"one byte long", good + '\0'},
        {"twice the size", good + good},
        {"another version", ExpectedFile(u"name", u"secret", kDefaultSavedLoginKey, 2)},
        {"another key", ExpectedFile(u"name", u"secret", "0123456789ABCDEF")},
        {"not enciphered", std::string(kUserDatSize, 'A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kUserDatFile, c.bytes);
        EXPECT_EQ(Load(), 1u);
        EXPECT_EQ(user[0], u'\0');
        EXPECT_EQ(password[0], u'\0');
    }
    std::filesystem::remove(kUserDatFile);
    EXPECT_EQ(Load(), 1u);
    EXPECT_EQ(user[0], u'\0');
}

TEST_F(SavedLogin, MissingBuffersAreRefusedUntouched) {
    ASSERT_EQ(SaveLogin(u"name", u"secret"), 0u);
    std::memcpy(user, u"keep", sizeof(u"keep"));
    EXPECT_EQ(LoadSavedLogin(user, nullptr), 1u);
    EXPECT_EQ(std::u16string(user), u"keep");
    EXPECT_EQ(LoadSavedLogin(nullptr, user), 1u);
    EXPECT_EQ(std::u16string(user), u"keep");
}

// A name of 64 or more characters comes back as its first 63; the password next to it
// is not overwritten.
TEST_F(SavedLogin, OverlongTextsAreCutToSixtyThreeCharacters) {
    for (size_t length : {63u, 64u, 200u}) {
        SCOPED_TRACE(length);
        std::u16string name;
        for (size_t i = 0; i < length; ++i) name += char16_t(u'a' + i % 26);
        const std::u16string pass(length, u'p');
        ASSERT_EQ(SaveLogin(name.c_str(), pass.c_str()), 0u);
        EXPECT_EQ(ReadFile(kUserDatFile), ExpectedFile(name.substr(0, 63), pass.substr(0, 63)));
        ASSERT_EQ(Load(), 0u);
        EXPECT_EQ(std::u16string(user), name.substr(0, 63));
        EXPECT_EQ(std::u16string(password), pass.substr(0, 63));
    }
}

// The key lives in the settings; files follow it, a refused key writes nothing.
TEST_F(SavedLogin, KeyComesFromTheSettings) {
    WriteFile("config.xml",
              "<?xml version=\"1.0\"?>"
              "<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><uiconfig>"
              "<savedloginkey dt:dt=\"string\">0123456789ABCDEF</savedloginkey></uiconfig>"
              "<version dt:dt=\"int\">37</version></TolVEXConfig>");
    ASSERT_EQ(LoadConfig(&g_config, nullptr), 0);
    EXPECT_STREQ(g_config.savedLoginKey, "0123456789ABCDEF");
    ASSERT_EQ(SaveLogin(u"name", u"secret"), 0u);
    EXPECT_EQ(ReadFile(kUserDatFile), ExpectedFile(u"name", u"secret", "0123456789ABCDEF"));

    // Without the key in the file (or with an unusable one) the built-in key serves.
    for (const char* value : {"", "<savedloginkey>short</savedloginkey>",
                              "<savedloginkey>0123456789ABCDEZ</savedloginkey>"}) {
        SCOPED_TRACE(value);
        WriteFile("config.xml", std::string("<c><uiconfig>") + value + "</uiconfig></c>");
        ASSERT_EQ(LoadConfig(&g_config, nullptr), 0);
        EXPECT_STREQ(g_config.savedLoginKey, kDefaultSavedLoginKey);
    }
    EXPECT_EQ(Load(), 1u);

    const std::string before = ExpectedFile(u"kept", u"");
    WriteFile(kUserDatFile, before);
    std::memcpy(g_config.savedLoginKey, "not a key text!", 16);
    EXPECT_EQ(SaveLogin(u"other", u""), 1u);
    EXPECT_EQ(ReadFile(kUserDatFile), before);
}

// The file deciphers with a key built into every copy of the program: only its owner may
// read it, also when an older, readable file is rewritten.
TEST_F(SavedLogin, TheFileIsTheOwnersAlone) {
    WriteFile(kUserDatFile, ExpectedFile(u"old-user", u"old-pass"));
    ASSERT_EQ(chmod(kUserDatFile, 0644), 0);
    ASSERT_EQ(SaveLogin(u"name", u"secret"), 0u);
    struct stat st {};
    ASSERT_EQ(stat(kUserDatFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove(kUserDatFile);
    ASSERT_EQ(SaveLogin(u"name", nullptr), 0u);
    ASSERT_EQ(stat(kUserDatFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SavedLogin, AFileThatCannotBeCreatedFails) {
    std::filesystem::create_directory(kUserDatFile);
    EXPECT_EQ(SaveLogin(u"name", u"secret"), 1u);
    EXPECT_EQ(Load(), 1u);
}

TEST_F(SavedLogin, LoadingLeavesNoDecipheredPasswordOnTheStack) {
    const std::u16string password = u"Zq7#Wx9!Pm4$Kd2%";
    WriteFile(kUserDatFile, ExpectedFile(u"someone", password));
    // The first load binds the library calls it makes, which writes over the stack below;
    // the second shows what a load leaves behind.
    LoadAndWipe();
    LoadAndWipe();
    EXPECT_FALSE(StackBelowHolds(password));
}

}  // namespace
