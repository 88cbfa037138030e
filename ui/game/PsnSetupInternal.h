// The personal settings dialog's own state and steps, shared by its file and its tests;
// other modules use PsnSetupDlg.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/ReplyRecords.h"
#include "base/TimerManager.h"
#include "ui/game/PsnSetupDlg.h"

namespace CEGUI {
class EventArgs;
}

constexpr char kPsnSetupRoot[] = "PsnSetupDlg";
// Input limits of the save form, in characters.
constexpr size_t kPsnPasswordMin = 3;
constexpr size_t kPsnPasswordMax = 15;
constexpr size_t kPsnEmailMax = 28;
constexpr int32_t kPsnRequestTimeoutMs = 10000;

// The change request's body: the old and the new password in 20-character fields, then the
// e-mail address in a 30-character field (bytes 80 to 139), as the account record keeps it.
// Fields are zero-filled and keep a terminator.
constexpr size_t kPsnPasswordUnits = 20;
constexpr size_t kPsnEmailUnits = 30;
constexpr size_t kPsnPasswordBodyBytes = 140;
void BuildPsnPasswordBody(const char16_t* oldPassword, const char16_t* newPassword, const char16_t* email,
                          uint8_t out[kPsnPasswordBodyBytes]);

// Result of the last save: -1 pending, 0 success, 1 failure; and the network layer's result
// code taken when it completed (-1 pending).
extern std::atomic<int32_t> g_psnRequestResult;
extern std::atomic<int32_t> g_psnResultCode;
// Refreshes started and replies received since the dialog opened.
extern std::atomic<uint32_t> g_psnRefreshCount;
extern std::atomic<uint32_t> g_psnUserInfoReplies;
extern std::atomic<uint32_t> g_psnAvatarListReplies;
// 1 when the last own-record reply failed or was another user's; the avatar list's result.
extern std::atomic<uint32_t> g_psnUserInfoFailed;
extern std::atomic<uint32_t> g_psnAvatarListFailed;
extern std::atomic<uint8_t> g_psnHasCustomAvatar;
// The user's own record and the selected avatar, guarded by g_psnLock (taken after the
// network lock where both are held).
extern std::mutex g_psnLock;
extern UserInfo g_psnUserInfo;
extern uint32_t g_psnAvatarId;
extern AvatarStyle g_psnAvatarStyle;  // styleKind: 0 default, 1 custom; style1 background,
                                      // style2 frame, style3 character

// Main thread: shows the refresh's outcome (scheduled by the last of its two replies).
void RefreshResult(TimerArg argument);

namespace PsnSetupDlg {
bool OnKeyDown(const CEGUI::EventArgs& args);
bool OnExit(const CEGUI::EventArgs& args);
bool OnRefresh(const CEGUI::EventArgs& args);
bool OnSaveInfo(const CEGUI::EventArgs& args);
bool OnSaveAvatar(const CEGUI::EventArgs& args);
bool OnUseDefaultAvatar(const CEGUI::EventArgs& args);
bool OnUseCustomAvatar(const CEGUI::EventArgs& args);
bool OnPrevCharacter(const CEGUI::EventArgs& args);
bool OnNextCharacter(const CEGUI::EventArgs& args);
bool OnPrevBackground(const CEGUI::EventArgs& args);
bool OnNextBackground(const CEGUI::EventArgs& args);
bool OnPrevFrame(const CEGUI::EventArgs& args);
bool OnNextFrame(const CEGUI::EventArgs& args);

// Network thread: the two refresh replies and the saves' completion.
void OnUserInfoDone(uint32_t result, const uint8_t* context, UserInfo info);
void OnAvatarListDone(uint32_t result, const uint8_t* context);
void OnRequestDone(uint32_t result, const uint8_t* context);

void UpdateAvatarPreviews();
void UpdateAvatarKindButtons();
// Position of the selected avatar in g_avatarList (caller holds the network lock); -1 when
// it is not listed.
int32_t FindSelectedAvatar();
void ResetRequestResult();
// The busy box's poll: nonzero once the save completed.
uint32_t IsRequestDone(uintptr_t argument);
void ShowInfoSaveResult(uint32_t result, uintptr_t argument);
void ShowAvatarSaveResult(uint32_t result, uintptr_t argument);
}  // namespace PsnSetupDlg
