/*
 * Answers password change, avatar list and avatar selection requests from a PsnSetupAccount. The
 * account holds the scripted state: password, avatars, current avatar and refusal reasons. It also
 * records every change request it receives. Each handler takes the account's lock, so the server
 * thread's calls and the test's accessors do not interleave. RegisterPsnSetupHandlers installs
 * lambdas sharing one account, and its second overload creates the account from a script and
 * returns it for inspection.
 */
#include "stubs/platform-server/PsnSetupHandlers.h"

#include <algorithm>

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {
enum : uint16_t { kChangePassword = 0x2006, kAvatarList = 0x2008, kSetAvatar = 0x2009 };
// These are the only body lengths accepted. Any other length is refused with reason 1, after the
// request has been recorded.
constexpr size_t kPasswordBody = 140;
constexpr size_t kSetAvatarBody = 11;

// The refusal carries the id RefusalOf gives and an empty body.
Reply Refuse(uint16_t id, uint32_t reason) { return Reply{RefusalOf(id, reason), {}}; }
}  // namespace

// Returns a copy taken under the lock.
std::vector<PasswordChange> PsnSetupAccount::PasswordChanges() const {
    std::lock_guard<std::mutex> guard(lock_);
    return passwords_;
}

std::vector<AvatarChange> PsnSetupAccount::AvatarChanges() const {
    std::lock_guard<std::mutex> guard(lock_);
    return avatars_;
}

uint32_t PsnSetupAccount::CurrentAvatarId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return script_.currentAvatarId;
}

// Fields are read and recorded before any check, so refused attempts appear in PasswordChanges
// too. Checks run in this order: body size (reason 1), then any nonzero scripted refusal, then a
// wrong old password (reason 2).
Reply PsnSetupAccount::ChangePassword(const ReceivedRequest& r) {
    std::lock_guard<std::mutex> guard(lock_);
    BodyIn in(r.body);
    PasswordChange change;
    change.bodySize = r.body.size();
    change.oldPassword = in.field(20);
    change.newPassword = in.field(20);
    change.email = in.field(30);
    passwords_.push_back(change);
    if (r.body.size() != kPasswordBody) return Refuse(kChangePassword, 1);
    if (script_.passwordRefusal) return Refuse(kChangePassword, script_.passwordRefusal);
    if (change.oldPassword != script_.password) return Refuse(kChangePassword, 2);
    // After a success, the next change must give this new password as its old one.
    script_.password = change.newPassword;
    return Reply{kChangePassword, {}};
}

Reply PsnSetupAccount::AvatarList(const ReceivedRequest&) {
    std::lock_guard<std::mutex> guard(lock_);
    if (script_.avatarListRefusal) return Refuse(kAvatarList, script_.avatarListRefusal);
    BodyOut out;
    // Layout is count, current id, then 11 bytes per avatar: id, kind, background, frame,
    // character. For example, two avatars give 8 + 22 = 30 bytes.
    out.u32(uint32_t(script_.avatars.size())).u32(script_.currentAvatarId);
    for (const StubAvatar& a : script_.avatars) out.u32(a.id).u8(a.kind).u16(a.background).u16(a.frame).u16(a.character);
    return Reply{kAvatarList, out.b};
}

Reply PsnSetupAccount::SetAvatar(const ReceivedRequest& r) {
    std::lock_guard<std::mutex> guard(lock_);
    BodyIn in(r.body);
    AvatarChange change;
    change.bodySize = r.body.size();
    // Fields are read in the order id, character, background, frame, kind, which differs from the
    // list's order. Their sizes add up to 4 + 2 + 2 + 2 + 1 = 11 bytes.
    change.avatarId = in.u32();
    change.character = uint16_t(in.u16());
    change.background = uint16_t(in.u16());
    change.frame = uint16_t(in.u16());
    change.kind = in.u8();
    avatars_.push_back(change);
    if (r.body.size() != kSetAvatarBody) return Refuse(kSetAvatar, 1);
    if (script_.setAvatarRefusal) return Refuse(kSetAvatar, script_.setAvatarRefusal);
    auto it = std::find_if(script_.avatars.begin(), script_.avatars.end(),
                           [&](const StubAvatar& a) { return a.id == change.avatarId; });
    // An id not in the scripted list is refused with reason 2, and the current avatar stays
    // unchanged.
    if (it == script_.avatars.end()) return Refuse(kSetAvatar, 2);
    script_.currentAvatarId = change.avatarId;
    // Avatars of other kinds only become current, and their look is left as it was. The kind sent
    // in the request is only recorded.
    if (it->kind == 0) {  // a default avatar takes the chosen look
        it->character = change.character;
        it->background = change.background;
        it->frame = change.frame;
    }
    return Reply{kSetAvatar, {}};
}

void RegisterPsnSetupHandlers(PlatformServer& server, std::shared_ptr<PsnSetupAccount> account) {
    // Each lambda holds the shared_ptr, so the account lives as long as the server keeps these
    // handlers.
    server.SetHandler(kChangePassword, [account](const ReceivedRequest& r) { return account->ChangePassword(r); });
    server.SetHandler(kAvatarList, [account](const ReceivedRequest& r) { return account->AvatarList(r); });
    server.SetHandler(kSetAvatar, [account](const ReceivedRequest& r) { return account->SetAvatar(r); });
}

std::shared_ptr<PsnSetupAccount> RegisterPsnSetupHandlers(PlatformServer& server, const PsnSetupScript& script) {
    auto account = std::make_shared<PsnSetupAccount>(script);
    RegisterPsnSetupHandlers(server, account);
    return account;
}

}  // namespace stub
