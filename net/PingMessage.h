// The ping message: a round-trip time to any address. The time reaches the caller through
// a result handle that the caller registers for the int32 it wants written; a reply or a
// time-out arriving after the caller released its handle writes nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/UdpTransport.h"

using PingResultHandle = uint32_t;  // 0: no result is stored
constexpr uint32_t kPeerPrefixSize = 9;
constexpr uint32_t kPingBodySize = kPeerPrefixSize + 4;

// Registers `target` to receive ping times (ms, or -1 on failure and time-out). With a
// guard, every write to the target is made under it. Never returns 0.
PingResultHandle RegisterPingResult(int32_t* target, std::mutex* guard = nullptr);
// The same for a target that its owner reads without a lock.
PingResultHandle RegisterPingResult(std::atomic<int32_t>* target);
// After this returns, no reply for the handle writes anything.
void ReleasePingResult(PingResultHandle handle);

// The explicit-address prefix: address (network order as on the wire), port, flag.
// False when the capacity is below its 9 bytes.
bool PutPeerAddress(uint8_t* body, uint32_t capacity, uint32_t address, uint32_t port, uint8_t flag);

// Pings address:port (address in network byte order). The result handle is the first u32
// of the request context after its length, when the context holds one; the rest of the
// context is the caller's. Returns SendRequest's result.
uint32_t NetPing(uint32_t address, uint32_t port, uint8_t wait, RequestCallback callback,
                 const uint8_t* requestContext, uint32_t reserved, int32_t timeoutMs);
