// Friend and block-list operations: one family of four (add a friend, remove a friend,
// block, unblock) that differ only in their texts, checks and command letter. All timers
// stay paused from the first box until the last one closes, and resume exactly once.
#include <CEGUI/CEGUI.h>

#include "net/ImMessages.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "shell/MsgBox.h"
#include "base/TimerManager.h"
#include "ui/lobby/ImInternal.h"
#include "ui/lobby/ImSystem.h"

using imwin::Cegui;
using imwin::Num;

namespace {

// Values index kMembers, so the enum order and the table's row order must match; ImCheckError
// takes the same numbers as plain ints.
enum Member { kAdd = 0, kRemove = 1, kBlock = 2, kUnblock = 3 };

// One row of per-operation data: the UID box caption, the confirm text placed before and after the
// label, the command letter, the result texts, whether success rebuilds the contact list, and the
// two box-close callbacks.
struct MemberTexts {
    const char16_t* caption;
    const char16_t* confirm;  // before and after the label
    const char16_t* confirmTail;
    char16_t letter;
    const char16_t* success;
    const char16_t* failure;
    bool rebuild;
    MsgBoxCloseCallback uidEntered;
    MsgBoxCloseCallback confirmed;
};

// Rows are in Member order. The letter becomes the first field of the sent command, so removing
// user 12345 sends "4|12345".
const MemberTexts kMembers[] = {
    {u"请输入要添加的用户的UID", u"添加 ", u" 为好友？", u'1', u"好友添加请求发送成功", u"好友添加请求发送失败", false,
     &OnAddFriendUidEntered, &OnAddFriendConfirmed},
    {u"请输入要删除的用户的UID", u"将好友 ", u" 删除？", u'4', u"删除好友成功", u"删除好友请求发送失败", true,
     &OnRemoveFriendUidEntered, &OnRemoveFriendConfirmed},
    {u"请输入要加黑名单的用户UID", u"添加 ", u" 进黑名单？", u'5', u"加黑名单成功", u"加黑名单请求发送失败", true,
     &OnBlockUidEntered, &OnBlockConfirmed},
    {u"请输入要删除的黑名单用户UID", u"将 ", u" 从黑名单删除？", u'6', u"删黑名单成功", u"删黑名单请求发送失败", true,
     &OnUnblockUidEntered, &OnUnblockConfirmed},
};

void ShowBox(const char16_t* caption, const std::u16string& text, uint32_t style, MsgBoxCloseCallback onClose,
             uintptr_t context = 0) {
    // No answer buffer here (null, length 0); the context reaches onClose as its second argument.
    ShowMsgBox(ImListRoot(), caption, text.c_str(), nullptr, 0, style, -1, -1, onClose, context);
}

// The member's checks under the network lock; shows the error box and answers false when one fails.
bool PassesChecks(Member member, uint32_t userId) {
    // Both sets are read under one lock, so the two flags come from the same moment; the lock is
    // dropped before any box is shown.
    LockNet();
    const bool isFriend = g_imFriends.count(userId) != 0;
    const bool isBlocked = g_imBlocked.count(userId) != 0;
    UnlockNet();
    const std::u16string error = ImCheckError(member, isFriend, isBlocked);
    if (error.empty()) return true;
    ShowBox(u"错误", error, kMsgBoxOk, &OnImPromptClosed);
    return false;
}

void Prompt(Member member, const char16_t* label, uint32_t userId) {
    // Paused before any box. Each path below ends either in a cancel that calls ResumeAllTimers or
    // in a box that closes through OnImPromptClosed or a member callback.
    PauseAllTimers();
    const MemberTexts& m = kMembers[member];
    ImWindowState& im = ImState();
    // A null label or the 0xFFFFFFFF id means no known user. The player types a UID into
    // uidAnswer, up to 10 characters, and UidEntered reads the answer.
    if (!label || userId == 0xFFFFFFFFu) {
        // Clears the previous answer so the box opens empty.
        im.uidAnswer[0] = 0;
        ShowMsgBox(ImListRoot(), m.caption, u"点击这里输入", im.uidAnswer, 10, kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer,
                   -1, -1, m.uidEntered, 0);
        return;
    }
    if (!PassesChecks(member, userId)) return;
    // The user id travels as the box context, and the member's Confirmed callback casts it back.
    ShowBox(u"提示", std::u16string(m.confirm) + label + m.confirmTail, kMsgBoxOk | kMsgBoxExit, m.confirmed, userId);
}

void UidEntered(Member member, uint32_t closeResult) {
    // Any close but OK cancels the whole operation, so timers resume here.
    if (closeResult != kMsgBoxResultOk) {
        ResumeAllTimers();
        return;
    }
    uint32_t userId = 0;
    // ParseUid fails on empty text, a non-digit or a value above 0x7FFFFFFF; the error box then
    // ends the chain.
    if (ParseUid(ImState().uidAnswer, &userId) != 0) {
        ShowBox(u"错误", u"用户UID输入错误", kMsgBoxOk, &OnImPromptClosed);
        return;
    }
    if (!PassesChecks(member, userId)) return;
    // A typed UID is not confirmed again.
    switch (member) {
    case kAdd: SendFriendRequest(userId); break;
    case kRemove: SendRemoveFriend(userId); break;
    case kBlock: SendBlockUser(userId); break;
    case kUnblock: SendUnblockUser(userId); break;
    }
}

void Send(Member member, uint32_t userId) {
    const MemberTexts& m = kMembers[member];
    ImWindowState& im = ImState();
    // Cleared before the send, which is given StoreImOpResult, so only a value set during this
    // call counts; a non-zero value afterwards selects ImResultText.
    im.opResult = 0;
    std::u16string command = std::u16string(1, m.letter) + u"|" + Num(userId);
    // Only the add command carries a third field.
    if (member == kAdd) command += u"|你好";
    const uint32_t sent = NetImSend(0, command.data(), 1, &StoreImOpResult, nullptr, 0, kDefaultTimeout);
    std::u16string text;
    // Success needs both a zero send result and a zero operation result. A non-zero operation
    // result wins over the send result and is shown through ImResultText; otherwise the member's
    // failure text is shown.
    if (sent == 0 && im.opResult == 0) {
        text = m.success;
        // Only rows that set rebuild (remove, block, unblock) rebuild the list at once.
        if (m.rebuild) RebuildContactList();
    } else if (im.opResult != 0) {
        text = ImResultText(im.opResult);
    } else {
        text = m.failure;
    }
    ShowBox(u"提示", text, kMsgBoxOk, &OnImPromptClosed);
}

}  // namespace

std::u16string ImCheckError(int member, bool isFriend, bool isBlocked) {
    switch (member) {
    // Blocked is tested first, so a user who is both blocked and a friend gets the blocked-list
    // text.
    case kAdd:
        if (isBlocked) return u"请先从黑名单删除该用户";
        if (isFriend) return u"该用户已经是你的好友";
        return {};
    case kRemove: return isFriend ? std::u16string() : u"该用户不是你的好友";
    // Friendship is tested first here, so a friend must be removed before being blocked.
    case kBlock:
        if (isFriend) return u"请先删除该好友";
        if (isBlocked) return u"该用户已经在黑名单里";
        return {};
    case kUnblock: return isBlocked ? std::u16string() : u"该用户不在黑名单里";
    // Unknown member numbers give no error, so the checks pass.
    default: return {};
    }
}

uint32_t ParseUid(const char16_t* text, uint32_t* userId) {
    if (!text || !userId) return 1;
    // Empty text starts invalid, and the loop then has nothing to read.
    bool invalid = text[0] == 0;
    uint64_t value = 0;
    for (const char16_t* p = text; *p; ++p) {
        if (*p < u'0' || *p > u'9') {
            invalid = true;
            break;
        }
        value = value * 10 + static_cast<uint64_t>(*p - u'0');
        // This is not a break, so later digits keep the flag set. "123" gives 123 and 0; "12a" and
        // "2147483648" give 0xFFFFFFFF and 1; "0" gives 0 and is accepted.
        if (value > 0x7FFFFFFFu) invalid = true;  // beyond what "%d" reads as one value
    }
    *userId = invalid ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    // 0xFFFFFFFF doubles as the failure value, the same id Prompt takes to mean no user.
    return *userId == 0xFFFFFFFFu ? 1 : 0;
}

void AddFriendPrompt(const char16_t* label, uint32_t userId) { Prompt(kAdd, label, userId); }
void RemoveFriendPrompt(const char16_t* label, uint32_t userId) { Prompt(kRemove, label, userId); }
void BlockUserPrompt(const char16_t* label, uint32_t userId) { Prompt(kBlock, label, userId); }
void UnblockUserPrompt(const char16_t* label, uint32_t userId) { Prompt(kUnblock, label, userId); }

void OnAddFriendUidEntered(uint32_t r, uintptr_t) { UidEntered(kAdd, r); }
void OnRemoveFriendUidEntered(uint32_t r, uintptr_t) { UidEntered(kRemove, r); }
void OnBlockUidEntered(uint32_t r, uintptr_t) { UidEntered(kBlock, r); }
void OnUnblockUidEntered(uint32_t r, uintptr_t) { UidEntered(kUnblock, r); }

// On cancel, timers resume; on OK, the send uses the id the confirm box carried as context.
void OnAddFriendConfirmed(uint32_t r, uintptr_t c) {
    if (r != kMsgBoxResultOk) return ResumeAllTimers();
    SendFriendRequest(static_cast<uint32_t>(c));
}
void OnRemoveFriendConfirmed(uint32_t r, uintptr_t c) {
    if (r != kMsgBoxResultOk) return ResumeAllTimers();
    SendRemoveFriend(static_cast<uint32_t>(c));
}
void OnBlockConfirmed(uint32_t r, uintptr_t c) {
    if (r != kMsgBoxResultOk) return ResumeAllTimers();
    SendBlockUser(static_cast<uint32_t>(c));
}
void OnUnblockConfirmed(uint32_t r, uintptr_t c) {
    if (r != kMsgBoxResultOk) return ResumeAllTimers();
    SendUnblockUser(static_cast<uint32_t>(c));
}

void SendFriendRequest(uint32_t userId) { Send(kAdd, userId); }
void SendRemoveFriend(uint32_t userId) { Send(kRemove, userId); }
void SendBlockUser(uint32_t userId) { Send(kBlock, userId); }
void SendUnblockUser(uint32_t userId) { Send(kUnblock, userId); }

// The six buttons of "IMCtrl": they look at the full view's tree only.
void ImOnCtrlButton(int button) {
    CEGUI::TreeItem* item = nullptr;
    // In the simple view no item is read, so every button acts as if nothing were selected.
    if (!ImState().simpleView) {
        if (auto* tree = dynamic_cast<CEGUI::Tree*>(imwin::Child(ImListRoot(), "Contacts")))
            item = tree->getFirstSelectedItem();
    }
    // A kind of 0xFF and an id of 0xFFFFFFFF stand for no selection, and that id makes the prompts
    // ask for a UID.
    const uintptr_t kind = item ? reinterpret_cast<uintptr_t>(item->getUserData()) : 0xFF;
    const uint32_t id = item ? item->getID() : 0xFFFFFFFFu;
    const std::string utf8 = item ? std::string(item->getText().c_str()) : std::string();
    const std::u16string entryText = Utf8ToU16(utf8);
    switch (button) {
    case 0: AddFriendPrompt(nullptr, 0xFFFFFFFFu); break;
    case 1:
        // For entries with user data 3, the label is rebuilt from the friend record: its name, at
        // most 20 characters, then the id in parentheses. When the record is gone, only the id is
        // used.
        if (kind == 3) {
            LockNet();
            auto it = g_imFriends.find(id);
            std::u16string label = it != g_imFriends.end()
                                       ? imwin::FixedText(it->second.name, 20) + u"(" + Num(id) + u")"
                                       : u"(" + Num(id) + u")";
            UnlockNet();
            RemoveFriendPrompt(label.c_str(), id);
        } else {
            RemoveFriendPrompt(nullptr, 0xFFFFFFFFu);
        }
        break;
    // This button always asks for a UID; only button 5 blocks a selected entry.
    case 2: BlockUserPrompt(nullptr, 0xFFFFFFFFu); break;
    case 3:
        if (kind == 5)
            UnblockUserPrompt(entryText.c_str(), id);
        else
            UnblockUserPrompt(nullptr, 0xFFFFFFFFu);
        break;
    case 4:
        // Buttons 4 and 5 use the entry's own text as the label for entries with user data 7 or 9.
        if (kind == 7 || kind == 9)
            AddFriendPrompt(entryText.c_str(), id);
        else
            AddFriendPrompt(nullptr, 0xFFFFFFFFu);
        break;
    case 5:
        if (kind == 7 || kind == 9)
            BlockUserPrompt(entryText.c_str(), id);
        else
            BlockUserPrompt(nullptr, 0xFFFFFFFFu);
        break;
    default: break;
    }
}
