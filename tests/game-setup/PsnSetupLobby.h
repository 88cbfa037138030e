// What the personal settings dialog's tests open it over and close after it: the lobby's
// root window "Channel", with the user-information cache and the avatars it needs.
#pragma once
#include <CEGUI/CEGUI.h>

#include "base/TimerManager.h"
#include "shell/MsgBox.h"
#include "ui/game/PsnSetupInternal.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

namespace psnsetuptest {

// Once the stand-in's channel is entered; no avatar refresh runs in these tests.
inline CEGUI::Window* OpenLobby(CEGUI::Window* root) {
    InitUserInfoCache();
    AvatarSystem::Init();
    RemoveTimer(AvatarRefreshTick, 0);
    CEGUI::Window* channel = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
    channel->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    root->addChild(channel);
    return channel;
}

// A box left open, the dialog and the cache; the network and the GUI are the fixture's.
inline void CloseLobby() {
    if (IsMsgBoxOpen()) CloseMsgBox(kMsgBoxResultExit);
    ClosePsnSetupWindow();
    FreeUserInfoCache();
}

}  // namespace psnsetuptest
