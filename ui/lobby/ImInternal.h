// The friend-list windows' own state and steps, shared by their files (ImSystem.cpp,
// ImContacts.cpp, ImPrompts.cpp) and their tests; other modules use ImSystem.h.
#pragma once
#include <CEGUI/CEGUI.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/TextConv.h"
#include "shell/WindowPath.h"
#include "ui/lobby/ImSystem.h"

// A friend request of the system messages and whether the player answered it.
struct ImRequestState {
    uint8_t answered = 0;
    uint16_t command = 0;  // the line's letter
    uint32_t userId = 0;
    uint32_t messageId = 0;
};

struct ImWindowState {
    bool windowsCreated = false;
    bool active = false;
    bool chatActive = false;
    bool listShown = false;
    bool simpleView = false;
    uint32_t freshBits = 0;
    uint32_t pendingBits = 0;
    int32_t tick = 0;
    int32_t failCountdown = 10;
    uint32_t lastSendResult = 0;
    uint32_t opResult = 0;
    int32_t chatTarget = -1;
    int32_t lastProcessedMessageId = -1;
    int32_t newestMessageId = -1;
    int32_t seenMessageId = -1;
    int32_t ownGame = -1;
    uint8_t ownState = 0;
    // g_imLastMessageId when the pending fetch went out, and whether the last answered fetch
    // left it where it was (it brought nothing new): a server that names a newer message
    // then waits for the next scheduled fetch instead of being asked again at every tick.
    uint32_t fetchSentLastId = 0;
    bool fetchBroughtNothing = false;
    CEGUI::Window* listParent = nullptr;
    CEGUI::Window* ctrlParent = nullptr;
    CEGUI::Window* chatBoxParent = nullptr;
    void (*selectionCallback)(uint32_t) = nullptr;
    void (*indicatorCallback)(uint8_t) = nullptr;
    std::map<uint32_t, int32_t> latestLineIds;
    std::map<uint32_t, int32_t> seenLineIds;
    std::map<uint32_t, ImRequestState> requestStates;
    std::map<uint32_t, uint32_t> nextContact;
    std::map<uint32_t, uint32_t> previousContact;
    int64_t firstContact = -1;
    int64_t lastContact = -1;
    char16_t uidAnswer[10] = {};
};

// Request kinds, also the bits of freshBits and pendingBits.
enum ImRequestKind : uint32_t {
    kImFetch = 1,
    kImSend = 2,
    kImContacts = 4,
    kImSignOff = 8,
    kImStatus = 16,
};

// The module's state (tests read and set it; the windows' code owns it).
ImWindowState& ImState();

void ImResultText(uint32_t code, char16_t* buffer, size_t bufferChars);
std::u16string ImResultText(uint32_t code);

// Schedules of the periodic update (500 ms ticks). serverHasNewer: the server named a newer
// message than the client's, and the last fetch brought something new.
bool ImFetchDue(int32_t tick, bool chatActive, bool serverHasNewer);
bool ImStatusDue(int32_t tick, bool listShown, bool simpleView);
// The connection watch: one request's outcome (its own result and result code). True when
// this outcome makes ten time-outs in a row, so the connection counts as lost.
bool CountImOutcome(ImWindowState& state, uint32_t result, uint32_t code);

// A platform notice ("word number"): what it asks for.
struct ImNotice {
    enum Action { kNothing, kPortalTicket, kSsoTicket, kBrowser } action = kNothing;
    std::string word;  // UTF-8
    int number = 0;
};
ImNotice ParseImNotice(const std::u16string& text, bool loggedIn, bool fullscreen);

void TrackNewestMessage();
void UpdateNewMessageIndicator();
void StoreImOpResult(uint32_t result, const uint8_t* context);

// Contact list views.
void BuildContactTree();
void RebuildContactList();
void RefreshContactTree();
void FillRecentContacts();
void BuildSimpleContactList();
void UpdateContactStatus();
void UpdateFriendStatusTexts();
void TrackUnreadLines();
void BlinkUnreadContacts();
std::u16string ImPresenceText(uint8_t state, uint32_t game);

// Chat box.
void RefreshChatBox();
void AcceptFriendRequest(CEGUI::ListboxItem* item);
void RejectFriendRequest(CEGUI::ListboxItem* item);
void ShowChatLineActions(CEGUI::ListboxItem* item);
// The selected line's request when it may still be answered, else null.
ImRequestState* AnswerableRequest();

// Friend and block-list operations: label null or user id -1 asks for a UID.
void AddFriendPrompt(const char16_t* label, uint32_t userId);
void RemoveFriendPrompt(const char16_t* label, uint32_t userId);
void BlockUserPrompt(const char16_t* label, uint32_t userId);
void UnblockUserPrompt(const char16_t* label, uint32_t userId);
void OnAddFriendUidEntered(uint32_t closeResult, uintptr_t context);
void OnRemoveFriendUidEntered(uint32_t closeResult, uintptr_t context);
void OnBlockUidEntered(uint32_t closeResult, uintptr_t context);
void OnUnblockUidEntered(uint32_t closeResult, uintptr_t context);
void OnAddFriendConfirmed(uint32_t closeResult, uintptr_t context);
void OnRemoveFriendConfirmed(uint32_t closeResult, uintptr_t context);
void OnBlockConfirmed(uint32_t closeResult, uintptr_t context);
void OnUnblockConfirmed(uint32_t closeResult, uintptr_t context);
void SendFriendRequest(uint32_t userId);
void SendRemoveFriend(uint32_t userId);
void SendBlockUser(uint32_t userId);
void SendUnblockUser(uint32_t userId);
// 0 valid; 1 not (empty, a non-digit, or no number).
uint32_t ParseUid(const char16_t* text, uint32_t* userId);
void OnImPromptClosed(uint32_t closeResult, uintptr_t context);
// The error text of a family member's checks (empty when they pass). member: 0 add a
// friend, 1 remove a friend, 2 block, 3 unblock.
std::u16string ImCheckError(int member, bool isFriend, bool isBlocked);

namespace IMSYS {
void PeriodicUpdate(uintptr_t);
void UpdateCB(uint32_t result, const uint8_t* context);
// Timer tasks; the argument packs the request's result (high word) and result code (low).
void InjectFetchResult(uintptr_t arg);
void InjectSendResult(uintptr_t arg);
void InjectContactsResult(uintptr_t arg);
void InjectSignOffResult(uintptr_t arg);
void InjectStatusResult(uintptr_t arg);
void InjectUpdateCBResult(uintptr_t arg);
inline uintptr_t PackOutcome(uint32_t result, uint32_t code) {
    return (static_cast<uintptr_t>(result) << 32) | code;
}
}  // namespace IMSYS

CEGUI::Window* ImListRoot();
CEGUI::Window* ImCtrlRoot();
CEGUI::Window* ImChatRoot();
void ImSubscribeEvents(CEGUI::Window* list, CEGUI::Window* ctrl, CEGUI::Window* chat);

namespace imwin {

inline CEGUI::String Cegui(const std::u16string& text) {
    const std::string utf8 = U16ToUtf8(text);
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(utf8.c_str()));
}

inline std::u16string Num(long long value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

inline std::u16string FixedText(const char16_t* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n]) ++n;
    return std::u16string(text, n);
}

inline CEGUI::Window* Child(CEGUI::Window* root, const char* path) {
    if (!root) return nullptr;
    return root->isChild(path) ? root->getChild(path) : nullptr;
}

inline void SetText(CEGUI::Window* root, const char* path, const std::u16string& text) {
    // The same text again would only draw the window again.
    if (CEGUI::Window* w = Child(root, path)) SetTextIfChanged(w, Cegui(text));
}

}  // namespace imwin
