// After the personal settings dialog closes, no copy of the old or the new password is left
// in this process's writable memory in any width (UTF-8, UTF-16, CEGUI's UTF-32): the boxes'
// texts and their rendered forms, the change request's body and packet, the compressor's
// window. The passwords are typed with key events as the main object injects them into the
// old, new and again boxes, and the GUI is drawn after each step as the main loop draws it.
//
// The stand-in platform server runs in a child process forked before any thread starts, so
// the copies it decodes are not ours. Each path has passwords of its own, random and kept
// here only masked (tests/support/PasswordScan.h).
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "shell/MsgBox.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PsnSetupHandlers.h"
#include "tests/game-setup/PsnSetupLobby.h"
#include "tests/support/NullGui.h"
#include "tests/support/PasswordMemory.h"
#include "tests/support/StandInNet.h"
#include "tests/support/SteppedWaits.h"
#include "ui/game/PsnSetupInternal.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

namespace {

using passwordscan::Masked;
using passwordscan::Remnants;

// How the dialog closes: after a change, after one the server refused, or without one.
enum class Path { Changed, Refused, Exit };
constexpr Path kPaths[] = {Path::Changed, Path::Refused, Path::Exit};
constexpr size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

struct Passwords {
    Masked old, fresh;
};
std::array<Passwords, kPathCount> g_passwords;
passwordscan::ForkedStandIn g_standIn;

// The stand-in, started before any test (and so before any thread); the account's password
// is the changed path's old one, so that the other paths' are refused.
class StandInEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (Passwords& p : g_passwords) p = {passwordscan::Choose(), passwordscan::Choose()};
        ASSERT_TRUE(g_standIn.Start([](stub::PlatformServer& server) {
            stub::RegisterAccountHandlers(server);
            stub::RegisterLobbyHandlers(server);
            stub::PsnSetupScript script;
            script.password = passwordscan::Unmasked(g_passwords[size_t(Path::Changed)].old);
            stub::RegisterPsnSetupHandlers(server, script);
        }));
    }
    void TearDown() override { g_standIn.Stop(); }
};
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

class PsnPasswordMemory : public ::testing::TestWithParam<Path>, protected testsupport::SteppedWaits {
protected:
    PsnPasswordMemory()
        : SteppedWaits(
              [this](uint32_t ms) {
                  gui->Step(ms);
                  Draw();
              },
              &WakeNetThread) {}
    void SetUp() override {
        gui = &testsupport::NullGui::Get();
        gui->Reset();
        InitTimers();
        ASSERT_TRUE(g_standIn.Connect());
        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InChannel, BlockingSteps()));
        psnsetuptest::OpenLobby(gui->Root());
    }
    void TearDown() override {
        psnsetuptest::CloseLobby();
        NetCleanup();
        FreeTimers();
        gui->Reset();
        g_sessionId = -1;
        g_ownUserId = -1;
    }

    static CEGUI::Window* W(const char* name) {
        return FindWindow((std::string("Channel/PsnSetupDlg/PsnSetupDlg/") + name).c_str());
    }
    static std::string Text(const char* name) { return W(name)->getText().c_str(); }
    // The main loop draws after each pass; a draw parses the texts of the windows it redraws.
    static void Draw() { CEGUI::System::getSingleton().renderAllGUIContexts(); }
    void DrawnStep() {
        gui->Step(10);
        Draw();
    }
    void Type(const char* box, const Masked& password) {
        passwordscan::Type(gui->Context(), W(box), password, [this] { DrawnStep(); });
    }
    // Save clicked; the busy box polls until it closes.
    void Save() {
        gui->Click(W("SaveInfo"));
        DrawnStep();
        ASSERT_TRUE(StepUntil([] { return !IsMsgBoxOpen(); }));
    }

    testsupport::NullGui* gui = nullptr;
};

TEST_P(PsnPasswordMemory, NoCopyOnceTheDialogHasClosed) {
    const Passwords& passwords = g_passwords[size_t(GetParam())];
    CreatePsnSetupWindow();
    ASSERT_NE(W("Exit"), nullptr);
    ASSERT_TRUE(StepUntil([] { return Text("ErrorMsg") != "正在刷新..."; }));
    Type("OldPwd", passwords.old);
    Type("PassWord", passwords.fresh);
    Type("PassWordAg", passwords.fresh);
    switch (GetParam()) {
        case Path::Changed:
            Save();
            ASSERT_EQ(Text("ErrorMsg"), "保存成功");
            break;
        case Path::Refused:
            Save();
            ASSERT_EQ(Text("ErrorMsg"), "原密码错误");
            break;
        case Path::Exit:
            break;
    }
    gui->Click(W("Exit"));
    ASSERT_FALSE(IsPsnSetupWindowOpen());
    // What a drawn frame does with closed windows: they are freed.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    DrawnStep();

    for (const Masked* password : {&passwords.old, &passwords.fresh}) {
        SCOPED_TRACE(password == &passwords.old ? "old password" : "new password");
        passwordscan::ExpectNoCopy(*password);
    }
}

std::string PathName(const ::testing::TestParamInfo<Path>& info) {
    const char* const names[] = {"Changed", "Refused", "Exit"};
    return names[size_t(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Paths, PsnPasswordMemory, ::testing::ValuesIn(kPaths), PathName);

// The request's body alone: made from the caller's buffers and wiped by the caller, it
// leaves nothing of either password behind.
TEST(PsnPasswordBody, LeavesNoCopyOfItsPasswords) {
    const Masked old = passwordscan::Choose(), fresh = passwordscan::Choose();  // their own
    char16_t oldText[passwordscan::kLength + 1] = {}, newText[passwordscan::kLength + 1] = {};
    for (size_t i = 0; i < passwordscan::kLength; ++i) {
        oldText[i] = char16_t(old.At(i));
        newText[i] = char16_t(fresh.At(i));
    }
    uint8_t body[kPsnPasswordBodyBytes];
    BuildPsnPasswordBody(oldText, newText, u"", body);
    explicit_bzero(oldText, sizeof oldText);
    explicit_bzero(newText, sizeof newText);
    explicit_bzero(body, sizeof body);
    EXPECT_EQ(Remnants(old, 2), std::vector<std::string>());
    EXPECT_EQ(Remnants(fresh, 2), std::vector<std::string>());
}

}  // namespace
