// Another user of the machine in a test (as root only): its ids, taken in a child of the
// test, and a folder that user can reach.
#pragma once
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// nobody on Debian; its group has the same number.
constexpr uid_t kOtherUser = 65534;

// Takes `user`'s ids, real, effective and saved, with the group of the same number and no
// other groups: in a child of the test, never in the test itself. False, with errno set,
// where one did not take.
inline bool BecomeUser(uid_t user) {
    return setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0;
}

// A fresh folder in the system's temporary folder that every user may enter, for what a
// process under another user id runs or reaches: the test's own folders lie in the build
// folder, which others may be unable to enter (a checkout in root's home, mode 0700), and so
// may $TMPDIR. Removed with all it holds.
class SharedTempFolder {
public:
    explicit SharedTempFolder(const std::string& purpose) {
        std::string name = std::string(P_tmpdir) + "/tolvex-" + purpose + "-XXXXXX";
        if (!mkdtemp(name.data())) {
            error_ = "mkdtemp " + name + ": " + std::strerror(errno);
            return;
        }
        path_ = name;
        if (chmod(name.c_str(), 0755) != 0) error_ = "chmod " + name + ": " + std::strerror(errno);
    }
    ~SharedTempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    SharedTempFolder(const SharedTempFolder&) = delete;
    SharedTempFolder& operator=(const SharedTempFolder&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }  // why it is not there
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string error_;
};

}  // namespace testsupport
