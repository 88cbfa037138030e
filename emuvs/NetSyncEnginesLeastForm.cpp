// Least form of the mesh engine until it is built: a start always refuses, so a mesh match
// fails at its net-sync start with a clear text, and every other operation answers
// "nothing known".
#include "emuvs/NetSyncEngine.h"

namespace {

uint32_t RefuseStart(uint8_t, uint8_t, int32_t, int32_t, uint32_t, const int32_t*, const char16_t* const*,
                     const uint32_t*, const char*, uint32_t, const char16_t*, int32_t) {
    return 1;
}
uint32_t NoExchange(int32_t* frame, uint32_t, uint32_t) {
    if (frame) *frame = -1;
    return 1;
}
uint32_t NoInputs(uint32_t*, int32_t) { return 1; }
uint32_t NoPlayerMap(uint8_t*, int32_t) { return 1; }
void NoPrediction(uint32_t*, int32_t) {}
uint32_t DropInput(uint32_t, int32_t) { return 1; }
uint32_t NothingToStop() { return 0; }
void NoStatus(NetSyncEngineStatus* status) {
    if (!status) return;
    status->localIndex = kNoPlayer;
    for (int i = 0; i < kNetSyncSlots; ++i) {
        status->rttByIndex[i] = kNoRoundTrip;
        status->playerByIndex[i] = kNoPlayer;
    }
}
int64_t NoCorrection(int32_t, uint32_t) { return 0; }
uint32_t RefuseState(const uint8_t*, uint32_t) { return 1; }
uint32_t NoStateExchange(uint32_t*, uint32_t* done) {
    if (done) *done = 0;
    return 1;
}
uint32_t NoState(uint8_t*, uint32_t*) { return 1; }
uint32_t DefaultDelay() { return 3; }
int32_t NoneDropped() { return -1; }
void NothingToAbort() {}

const NetSyncEngine kRefusingEngine = {
    RefuseStart,  NoExchange,   NoInputs,        NoPlayerMap,  NoPrediction,
    DropInput,    NothingToStop, NoStatus,       NoCorrection, RefuseState,
    NoStateExchange, NoState,   DefaultDelay,    NoneDropped,  NothingToAbort,
};

}  // namespace

const NetSyncEngine& MeshEngine() { return kRefusingEngine; }
