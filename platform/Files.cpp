#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/Paths.h"

namespace platform {

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, size_t maxBytes) {
    bytes->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = size >= 0 && size_t(size) <= maxBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            bytes->resize(size_t(size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ok = ok && std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    std::fclose(f);
    if (!ok) bytes->clear();
    return ok;
}

bool WriteFileReplacing(const std::filesystem::path& path, const void* bytes, size_t size,
                        const std::function<bool(const std::filesystem::path&)>& accept, FileAccess access) {
    std::filesystem::path temp = path;
    temp += ".part" + std::to_string(getpid());
    // A new file of our own (a leftover of a dead process with our id goes first), never one
    // that exists with wider rights or is a link planted there: a secret is never readable
    // by others, not even while it is written.
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        std::filesystem::remove(temp, ec);
        return false;
    }
    bool ok = size == 0 || std::fwrite(bytes, size, 1, f) == 1;
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && accept) ok = accept(temp);
    if (ok) std::filesystem::rename(temp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

namespace {

// A folder opened for the locks, with what identifies it.
struct LockFolder {
    int fd;
    dev_t device;
    ino_t inode;
};

// Opens `path` (relative to the folder `at`) when it is a real folder (not a link to one)
// of this user that nobody else may enter or write in; -1 otherwise. Checked on the open
// folder: what is checked is what the lock goes into, whatever replaces the path meanwhile.
int OpenPrivateFolder(int at, const std::filesystem::path& path, struct stat* st) {
    const int fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISDIR(st->st_mode) || st->st_uid != geteuid() || (st->st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The user's home as the user database names it ($HOME is the environment's, and differs
// between su, cron and the desktop); empty when the user has none.
std::string UserHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return {};
    return found->pw_dir;
}

// The user's home, open, when nobody but the user and the system can add or rename
// anything in it: then no one else can take a name there first. -1 otherwise.
int OpenOwnHome(const std::filesystem::path& home) {
    const int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The name of the folder in the user's home: one per machine, since a home may be shared
// between machines (over NFS a lock reaches every machine), and copies on two machines are
// not the same program.
std::string HomeFolderName() {
    utsname machine{};
    const char* node = uname(&machine) == 0 ? machine.nodename : "";
    std::string name = ".tolvex-guard-";
    AppendFileNamePart(name, node);
    return name;
}

// The folders of TryLockPrivateFiles, each once (a runtime folder may be named twice), in
// the order of their device and inode: the same for every process.
std::vector<LockFolder> PrivateLockFolders() {
    const std::string uid = std::to_string(geteuid());
    const char* rootSwitch = std::getenv("TOLVEX_GUARD_ROOT");
    const std::filesystem::path root = rootSwitch && rootSwitch[0] == '/' ? rootSwitch : "/";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* temp = std::getenv("TMPDIR");
    const std::string home = UserHome();
    const int homeFd = home.empty() ? -1 : OpenOwnHome(root / std::filesystem::path(home).relative_path());
    // Where to look (a path, relative to the folder `at` when that is open), and whether to
    // make the folder first where it is missing: in a shared temporary folder someone else
    // may have taken the name, which the check then refuses.
    struct Candidate {
        int at;
        std::filesystem::path path;
        bool make;
    };
    std::vector<Candidate> candidates = {
        {AT_FDCWD, root / "run/user" / uid, false},
        {AT_FDCWD, root / "tmp" / ("tolvex-" + uid), true},
    };
    if (homeFd >= 0) candidates.push_back({homeFd, HomeFolderName(), true});
    if (runtime && runtime[0] == '/') candidates.push_back({AT_FDCWD, runtime, false});
    if (temp && temp[0] == '/') candidates.push_back({AT_FDCWD, std::filesystem::path(temp) / ("tolvex-" + uid), true});

    std::vector<LockFolder> folders;
    for (const Candidate& candidate : candidates) {
        if (candidate.make) mkdirat(candidate.at, candidate.path.c_str(), 0700);
        struct stat st {};
        const int fd = OpenPrivateFolder(candidate.at, candidate.path, &st);
        if (fd < 0) continue;
        const bool known = std::any_of(folders.begin(), folders.end(), [&](const LockFolder& f) {
            return f.device == st.st_dev && f.inode == st.st_ino;
        });
        if (known)
            close(fd);
        else
            folders.push_back({fd, st.st_dev, st.st_ino});
    }
    if (homeFd >= 0) close(homeFd);
    std::sort(folders.begin(), folders.end(), [](const LockFolder& a, const LockFolder& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    return folders;
}

// Writes this process's id into a lock file it holds, over what an earlier holder wrote.
// A lock without it still guards: a second copy then only raises nothing.
bool RecordHolder(int fd, const std::string& pid) {
    return ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size());
}

// The process id a holder wrote into its lock file; 0 when there is none (yet).
long RecordedHolder(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && (*end == '\n' || *end == 0) && pid > 0 ? pid : 0;
}

}  // namespace

PrivateLockResult TryLockPrivateFiles(const std::string& name) {
    PrivateLockResult result;
    if (!IsPlainFileName(name)) return result;
    const std::string pid = std::to_string(getpid()) + "\n";
    const std::vector<LockFolder> folders = PrivateLockFolders();
    for (const LockFolder& folder : folders) {
        const int fd = result.heldElsewhere
                           ? -1
                           : openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        close(folder.fd);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            close(fd);
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            RecordHolder(fd, pid);
            result.held.push_back(fd);
            continue;
        }
        if (errno == EWOULDBLOCK) {
            result.heldElsewhere = true;
            result.holder = RecordedHolder(fd);
        }
        close(fd);
    }
    if (result.heldElsewhere) {
        for (int fd : result.held) close(fd);
        result.held.clear();
    }
    return result;
}

}  // namespace platform
