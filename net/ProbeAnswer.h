// Answering the probes that other clients send to this client's listen socket.
#pragma once
#include <netinet/in.h>

#include <cstdint>

// Called on the network thread for every section that is a probe request, with the
// probe's data after its 9-byte prefix.
void AnswerProbe(const sockaddr_in& sender, const uint8_t* data, int32_t length, uint32_t userId,
                 uint8_t timeoutClass, uint16_t messageId, uint32_t requestId, uint32_t sessionId);
