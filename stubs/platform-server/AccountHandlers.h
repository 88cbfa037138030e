// The stand-in's answers to the account and channel messages: version check, register,
// login, channel list, enter and leave a channel, from a script of accounts, channels
// and version texts. Requests are read with the stand-in's own decoding.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

// The verification the server asks for before it accepts a request.
enum class Verify : uint32_t {
    None = 0,
    Code = 1,     // the reply names the code; the client repeats the request with it
    Picture = 2,  // the reply draws the code's digits in a 64 x 32 picture
};

struct StubAccount {
    std::u16string user;
    std::u16string password;  // empty for an account read from the account file
    uint32_t userId = 0;
    Verify verify = Verify::None;
    uint32_t verifyCode = 0;  // what the repeated request must carry
    bool barred = false;      // refused with the "login forbidden" reason
    std::string passwordKey;  // the account file's salt and key for the password, hex
};

struct StubChannel {
    uint32_t gameId = 0;
    uint32_t channelId = 0;
    uint16_t counter1 = 0;
    uint16_t counter2 = 0;
    std::u16string name;
    // What entering it answers.
    uint8_t kind = 0;  // 1: competitive
    uint32_t stakePerRound = 0;
    uint8_t taxPercent = 0;
    uint8_t roomSize = 2;
    uint32_t setupHint = 0;
    bool full = false;           // refused as a full lobby
    uint32_t pictureCode = 0;    // nonzero: a picture challenge with this code first
    uint32_t namedCode = 0;      // nonzero: a code challenge naming this code first
    bool codeNeverPasses = false;  // the named code changes with every entry
};

struct AccountScript {
    uint32_t minVersion = 37;    // an older client is refused
    std::string versionText;     // the update-information text of the version reply
    bool registrationClosed = false;
    Verify registerVerify = Verify::None;
    uint32_t registerCode = 0;
    uint32_t firstUserId = 20001;  // ids of accounts made by registration
    // Where accounts made by registration are kept, one a line, and read back from when the
    // handlers are installed ("": in memory only). Passwords are stored as salted keys.
    std::string accountFile;
    std::vector<StubAccount> accounts;
    std::vector<StubChannel> channels;
};

// Accounts and channels for running the program locally: "tester"/"tester" logs in
// directly, "coder"/"coder" after a code challenge, "picture"/"picture" after a picture
// challenge (code 2468); a few channels for games 1 and 2 and the custom games.
AccountScript DefaultAccountScript();

// Installs the handlers of the six messages. Calling it again replaces the script and
// forgets the sessions and the accounts made by registration, except those of the script's
// account file. A line of the file that cannot be read, or that names an account the script
// already has, is skipped.
void RegisterAccountHandlers(PlatformServer& server, const AccountScript& script = DefaultAccountScript());

// The 256-byte picture of a code: its decimal digits, 3 x 5 cells drawn 2 pixels a cell.
std::vector<uint8_t> DrawCodePicture(uint32_t code);

}  // namespace stub
