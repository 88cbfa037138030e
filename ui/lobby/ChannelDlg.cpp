// Least form of the channel window; see ChannelDlg.h.
#include "ui/lobby/ChannelDlg.h"

#include <string>

#include "net/AccountMessages.h"
#include "platform/CodePage.h"
#include "shell/LaunchCommandLine.h"
#include "ui/PendingWindow.h"
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/GameLoading.h"
#include "ui/entry/LoginDlg.h"

namespace {

constexpr char kChannelRoot[] = "Channel";

std::string ChannelNote() {
    if (g_currentChannelId == -1) return u8"请选择游戏与服务器。";
    std::u16string game = g_currentGame.displayName ? g_currentGame.displayName : u"";
    std::u16string server(g_currentServer.name, platform::U16Length(g_currentServer.name) < 50
                                                    ? platform::U16Length(g_currentServer.name)
                                                    : 50);
    server = server.substr(0, server.find(u'#'));
    const std::u16string note = u"游戏：" + game + u"  服务器：" + server;
    return platform::Utf16ToBytes(note.data(), note.size(), platform::kCodePageUtf8);
}

void ExitToLogin() {
    CloseChannelWindow();
    CreateLoginWindow();
}

}  // namespace

void CreateChannelWindow() {
    OpenPendingWindow(kChannelRoot, "TolVEX!", ChannelNote().c_str(), &ExitToLogin);
    if (g_currentChannelId == -1 && g_launchMode != kLaunchReplay) CreateChsGameWindow();
}

void CloseChannelWindow() {
    DiscardChsGameWindow();
    if (g_currentChannelId != -1) {
        NetLeaveChannel(1, nullptr, nullptr, 0, kDefaultTimeout);
        g_currentChannelId = -1;
    }
    ClosePendingWindow(kChannelRoot);
}

int32_t g_setupButtonBlink = 0;

void ResetChannelState() { SetPendingNote(kChannelRoot, ChannelNote().c_str()); }

void SetupRoomUserCountSpinner() {}

void ScheduleAutoRoomEntry() {}
