// A stand-in libscorewire.so for the API-reply harness, built without instrumentation: its
// reading calls answer with the text the harness hands it, in the real library's two steps
// (the first call gives the length, the second copies the text and a NUL into a buffer the
// caller says holds that length plus one, and refuses a shorter one).
#include <cstddef>
#include <cstring>
#include <string>

namespace {

std::string g_reply;

int Read(char* buffer, int* length) {
    if (!length) return -1;
    if (!buffer) {
        *length = int(g_reply.size());
        return 0;
    }
    if (*length < 0 || size_t(*length) < g_reply.size()) return -1;
    std::memset(buffer, 0, g_reply.size() + 1);
    std::memcpy(buffer, g_reply.data(), g_reply.size());
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void TolvexFuzzSetReply(const char* text, size_t size) {
    g_reply.assign(text, size);
}

__attribute__((visibility("default"))) int GetGameInfoSync(const char*, int, char* buffer, int* length) {
    return Read(buffer, length);
}

__attribute__((visibility("default"))) int GetTeamInfoSync(const char*, int, char* buffer, int* length) {
    return Read(buffer, length);
}

}  // extern "C"
