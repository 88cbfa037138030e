// Ping requests and their handlers.
#include "net/PingMessage.h"

#include <cstring>
#include <unordered_map>

#include "net/Fields.h"
#include "net/MessageHandlers.h"
#include "net/MessageLayer.h"
#include "platform/Clock.h"

namespace {

// Where a ping result goes: to the atomic when one is set, otherwise to the int32 target, written
// under `guard` when one is given.
struct ResultTarget {
    int32_t* target;
    std::mutex* guard;
    std::atomic<int32_t>* atomicTarget;
};

// Function-local statics, constructed on their first call.
std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
}
std::unordered_map<PingResultHandle, ResultTarget>& Registry() {
    static std::unordered_map<PingResultHandle, ResultTarget> r;
    return r;
}
// Read and advanced only under RegistryLock, in Register.
PingResultHandle g_nextHandle = 1;

// The handler context is {u32 length, u32 handle}; a null or short context yields 0, which stores
// nothing.
PingResultHandle HandleOf(const uint8_t* handlerContext) {
    return handlerContext && GetU32(handlerContext) >= 4 ? GetU32(handlerContext + 4) : 0;
}

// Held under the registry's lock, so a release waits for a write under way.
void StoreResult(PingResultHandle handle, int32_t value) {
    if (handle == 0) return;
    std::lock_guard<std::mutex> lock(RegistryLock());
    const auto it = Registry().find(handle);
    if (it == Registry().end()) return;
    // The atomic target takes precedence; a guarded plain target is written while holding both the
    // registry lock and its guard.
    if (it->second.atomicTarget) {
        it->second.atomicTarget->store(value);
    } else if (it->second.guard) {
        std::lock_guard<std::mutex> g(*it->second.guard);
        *it->second.target = value;
    } else {
        *it->second.target = value;
    }
}

}  // namespace

namespace {
PingResultHandle Register(const ResultTarget& target) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    PingResultHandle h;
    // Once the counter wraps, it skips 0 and any handle still registered, so a live handle is
    // never handed out twice.
    do {
        h = g_nextHandle++;
    } while (h == 0 || Registry().count(h));
    Registry()[h] = target;
    return h;
}
}  // namespace

PingResultHandle RegisterPingResult(int32_t* target, std::mutex* guard) { return Register({target, guard, nullptr}); }

PingResultHandle RegisterPingResult(std::atomic<int32_t>* target) { return Register({nullptr, nullptr, target}); }

// Erasing an unknown or already released handle does nothing.
void ReleasePingResult(PingResultHandle handle) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().erase(handle);
}

bool PutPeerAddress(uint8_t* body, uint32_t capacity, uint32_t address, uint32_t port, uint8_t flag) {
    if (capacity < kPeerPrefixSize) return false;
    std::memcpy(body, &address, 4);  // already in wire order
    // The port goes in through PutU32 from its host-order value; byte 8 holds the flag.
    PutU32(body + 4, int32_t(port));
    body[8] = flag;
    return true;
}

uint32_t NetPing(uint32_t address, uint32_t port, uint8_t wait, RequestCallback callback,
                 const uint8_t* requestContext, uint32_t reserved, int32_t timeoutMs) {
    // The 13-byte body is the address prefix followed by the send time in ticks, which the reply
    // must carry back at offset 9.
    uint8_t body[kPingBodySize];
    PutPeerAddress(body, sizeof body, address, port, 1);
    PutU32(body + kPeerPrefixSize, int32_t(platform::TickCount()));
    // The handle is copied into a context of its own, so the ping handlers never read the caller's
    // blob.
    const PingResultHandle handle =
        requestContext && GetU32(requestContext) >= 4 ? GetU32(requestContext + 4) : 0;
    const std::vector<uint8_t> handlerContext = MakeContextBlob(&handle, 4);
    return SendRequest(MsgPing, sizeof body, body, wait, callback, requestContext, reserved,
                       handlerContext.data(), timeoutMs);
}

void OnPingReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext) {
    if (bodyLength < kPingBodySize) {  // a short answer measures nothing
        StoreResult(HandleOf(handlerContext), -1);
        return;
    }
    // Unsigned subtraction gives the right number of elapsed ticks even when the counter wrapped
    // between send and reply.
    const uint32_t sent = GetU32(body + kPeerPrefixSize);
    StoreResult(HandleOf(handlerContext), int32_t(platform::TickCount() - sent));
}

// -1 means that no time was measured.
void OnPingFailed(uint32_t, const uint8_t* handlerContext) { StoreResult(HandleOf(handlerContext), -1); }

void OnPingTimeout(const uint8_t* handlerContext) { StoreResult(HandleOf(handlerContext), -1); }
