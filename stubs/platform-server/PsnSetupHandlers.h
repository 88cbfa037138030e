// The stand-in's answers to the personal settings messages of a channel: the password and
// e-mail change (0x2006: old and new password in 20-character fields, the e-mail address in a
// 30-character one), the avatar list (0x2008) and the avatar choice (0x2009: avatar id, character,
// background, frame, kind). Results and the list are scripted; the decoded bodies are kept
// for tests. Silence and delays come from the server's rules.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct StubAvatar {
    uint32_t id = 0;
    uint8_t kind = 0;  // 0 default, 1 custom
    uint16_t background = 0, frame = 0, character = 0;
};

struct PsnSetupScript {
    std::u16string password = u"tester";  // the old password a change must name
    uint32_t currentAvatarId = 1;
    std::vector<StubAvatar> avatars = {{1, 0, 1, 2, 3}, {2, 0, 0, 0, 5}, {7, 1, 4, 1, 53}, {9, 1, 2, 3, 54}};
    // 0: answer; else the refusal's reason.
    uint32_t passwordRefusal = 0;
    uint32_t avatarListRefusal = 0;
    uint32_t setAvatarRefusal = 0;
};

struct PasswordChange {
    std::u16string oldPassword, newPassword, email;
    size_t bodySize = 0;
};

struct AvatarChange {
    uint32_t avatarId = 0;
    uint16_t character = 0, background = 0, frame = 0;
    uint8_t kind = 0;
    size_t bodySize = 0;
};

class PsnSetupAccount {
public:
    explicit PsnSetupAccount(PsnSetupScript script) : script_(std::move(script)) {}
    std::vector<PasswordChange> PasswordChanges() const;
    std::vector<AvatarChange> AvatarChanges() const;
    uint32_t CurrentAvatarId() const;

private:
    friend void RegisterPsnSetupHandlers(PlatformServer&, std::shared_ptr<PsnSetupAccount>);
    Reply ChangePassword(const ReceivedRequest& r);
    Reply AvatarList(const ReceivedRequest& r);
    Reply SetAvatar(const ReceivedRequest& r);

    mutable std::mutex lock_;
    PsnSetupScript script_;
    std::vector<PasswordChange> passwords_;
    std::vector<AvatarChange> avatars_;
};

// Installs the three handlers (replacing those of the lobby handlers).
void RegisterPsnSetupHandlers(PlatformServer& server, std::shared_ptr<PsnSetupAccount> account);
std::shared_ptr<PsnSetupAccount> RegisterPsnSetupHandlers(PlatformServer& server,
                                                          const PsnSetupScript& script = PsnSetupScript());

}  // namespace stub
