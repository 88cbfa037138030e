// Answering the probes that other clients send to this client's listen socket: pings
// are echoed, and a peer exchange is answered with the asked block of the watched
// stream and the peers that hold more of it.
//
// Anyone can send a probe, and a small one can draw an answer of up to 32 KB, so answers
// are rate-limited: at most kProbeAnswersPerSender to one sender address and at most
// kProbeAnswersInAll to everyone in each window of kProbeAnswerWindowMs. The rows a
// probe offers are merged into the peer table only when its sender is a peer there
// already.
#pragma once
#include <netinet/in.h>

#include <cstdint>

constexpr uint32_t kProbeAnswerWindowMs = 1000;
constexpr uint32_t kProbeAnswersPerSender = 20;
constexpr uint32_t kProbeAnswersInAll = 200;
constexpr uint32_t kMaxProbeReplyRows = 10;
constexpr uint32_t kMaxProbeBlockBytes = 32768;

// Called on the network thread for every section that is a probe request, with the
// probe's data after its 9-byte prefix. The session id is ignored.
void AnswerProbe(const sockaddr_in& sender, const uint8_t* data, int32_t length, uint32_t userId,
                 uint8_t timeoutClass, uint16_t messageId, uint32_t requestId, uint32_t sessionId);
// Forgets the senders counted so far (the layer's start; tests).
void ResetProbeAnswerLimits();
