// The two-player lock-step engine: both participants run the same game; each queues its
// own input words a few frames ahead and sends every word the other has not acknowledged
// in small zlib-compressed 'p' packets over the peer link. A frame is confirmed once both
// words are known; the emulation may run ahead on predicted words. Before the first frame
// the host sends its saved state in 512-byte 'q' chunks. The engine also measures the
// round trip from echoed timestamps and gives the frame pacer a clock offset.
//
// All of an engine's state is in one object, so that one process can run two of them;
// the free functions act on the program's engine. Participant index 0 is the lower slot.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "emuvs/netplay/NetSyncEngine.h"
#include "emuvs/netplay/PeerLink.h"

namespace netplay {

class RendezvousClient;

constexpr int32_t kPeerPairMax = 2;
constexpr uint32_t kInputRingWords = 65536;
constexpr int32_t kPeerInputDelay = 3;
constexpr int32_t kMaxWordsPerPacket = 128;
constexpr int32_t kInputHeaderBytes = 24;
constexpr int32_t kStateHeaderBytes = 20;
constexpr int32_t kStateChunkBytes = 512;
constexpr uint32_t kPeerDatagramBytes = 1024;
constexpr uint8_t kInputPacketType = 'p';
constexpr uint8_t kStatePacketType = 'q';

// The time on the wire: ticks of 1,024 microseconds, modulo 65,536.
uint16_t WireTime();

class PeerPairSync {
public:
    // `client`: the rendezvous client the start uses; null: the program's.
    explicit PeerPairSync(RendezvousClient* client = nullptr);
    ~PeerPairSync();
    PeerPairSync(const PeerPairSync&) = delete;
    PeerPairSync& operator=(const PeerPairSync&) = delete;

    uint32_t Start(uint8_t localIndex, uint8_t hostIndex, int32_t count, int32_t players, uint32_t sessionKey,
                   const int32_t* ids, const char16_t* const* keys, const uint32_t* basePorts,
                   const char* rendezvousHost, uint32_t rendezvousPort, const char16_t* sessionIdText,
                   int32_t localPort);
    uint32_t Exchange(int32_t* confirmedOut);
    uint32_t GetInputs(uint32_t* out, int32_t frame);
    uint32_t GetPlayerMap(uint8_t* out, int32_t frame);
    void GetPredictedInputs(uint32_t* out, int32_t frame);
    uint32_t SetLocalInput(uint32_t word, int32_t frame);
    uint32_t Stop();
    void GetStatus(NetSyncEngineStatus* status);
    int64_t PacerCallback(int32_t frame, uint32_t periodMicros);
    uint32_t PrepareState(const uint8_t* state, uint32_t rawSize);
    uint32_t StateExchange(uint32_t* percent, uint32_t* done);
    uint32_t FinishState(uint8_t* out, uint32_t* size);
    int32_t InputDelay() const { return inputDelay_; }
    int32_t DroppedIndex() const { return localIndex_ == 0 ? 1 : 0; }
    void Abort();

    // Steps of the operations above, open for tests. Pack functions give the compressed
    // length written into `out` (room for kPeerDatagramBytes), 0 when nothing is packed;
    // unpack functions true when the datagram was taken.
    int32_t PackInputPacket(int peer, uint8_t* out);
    bool UnpackInputPacket(const uint8_t* datagram, int32_t length);
    void PredictInput(int index, int32_t frame);
    int64_t ClockOffset(int32_t frame, uint32_t periodMicros);
    int32_t PackStateChunk(int peer, uint8_t* out);
    bool UnpackStateChunk(const uint8_t* datagram, int32_t length);
    int32_t PackStateAck(uint8_t* out);
    bool UnpackStateAck(const uint8_t* datagram, int32_t length);
    void HostStateExchange(uint32_t* percent, uint32_t* done);
    void ReceiverStateExchange(uint32_t* percent, uint32_t* done);

    // Starts the frame phase over links that are already connected (tests): what a
    // successful Start leaves, without the rendezvous. Same checks of count and indexes.
    uint32_t StartOnLinks(uint8_t localIndex, uint8_t hostIndex, int32_t count, uint32_t sessionKey);
    PeerLink& Link(int index) { return links_[index]; }
    bool Started() const { return started_.load() != 0; }
    int32_t Newest(int index);
    int32_t Acked(int index);
    uint16_t Rtt(int index) const { return rtt_[index].load(); }
    uint32_t PackedSize();
    uint32_t GuessWord(int index, int32_t frame);

private:
    int Other() const { return localIndex_ == 0 ? 1 : 0; }
    bool ValidIndexes(uint8_t localIndex, uint8_t hostIndex, int32_t count) const;
    void ClearAll();
    void ResetFramePhase();
    uint32_t& Confirmed(int index, int32_t frame) { return confirmed_[size_t(index) * kInputRingWords + (uint32_t(frame) & 0xFFFF)]; }
    uint32_t& Guess(int index, int32_t frame) { return guess_[size_t(index) * kInputRingWords + (uint32_t(frame) & 0xFFFF)]; }
    int32_t Inflate(const uint8_t* datagram, int32_t length, uint8_t* out);
    // Waits on the remote links for `budget` ms of the program's clock, handing each
    // datagram read to `take`; `idle` runs for a link with nothing to read.
    template <typename Take, typename Idle>
    void WaitLoop(int32_t budget, bool hostOnly, Take take, Idle idle);

    RendezvousClient* client_;
    std::mutex lock_;
    std::atomic<uint8_t> started_{0};
    std::atomic<uint8_t> abortFlag_{0};
    bool rendezvousOpen_ = false;  // false for a start over given links
    int32_t count_ = 0;
    uint8_t localIndex_ = kNoPlayer;
    uint8_t hostIndex_ = kNoPlayer;
    int32_t inputDelay_ = -1;
    std::u16string keys_[kPeerPairMax];
    uint32_t basePorts_[kPeerPairMax];
    PeerLink links_[kPeerPairMax];
    uint32_t sessionKey_ = 0;
    std::string rendezvousHost_ = "127.0.0.1";
    uint32_t rendezvousPort_ = 0xFFFFFFFFu;
    std::u16string sessionIdText_;
    std::vector<uint32_t> confirmed_;
    std::vector<uint32_t> guess_;
    int32_t newest_[kPeerPairMax];
    int32_t acked_[kPeerPairMax];
    uint16_t peerSendTime_[kPeerPairMax] = {};
    uint16_t peerRecvTime_[kPeerPairMax] = {};
    std::atomic<uint16_t> rtt_[kPeerPairMax];
    uint16_t memoRecvTime_ = 0;
    int32_t memoNewest_ = -1;
    std::vector<uint8_t> blob_;
    uint32_t rawSize_ = 0;
    uint32_t packedSize_ = 0;
    uint32_t progress_[kPeerPairMax] = {};
    std::minstd_rand random_{20261213};
};

// The program's engine.
PeerPairSync& ProgramPeerPair();

uint32_t PeerSyncStart(uint8_t localIndex, uint8_t hostIndex, int32_t count, int32_t players, uint32_t sessionKey,
                       const int32_t* ids, const char16_t* const* keys, const uint32_t* basePorts,
                       const char* rendezvousHost, uint32_t rendezvousPort, const char16_t* sessionIdText,
                       int32_t localPort);
uint32_t PeerSyncExchange(int32_t* confirmedOut, uint32_t a, uint32_t b);
uint32_t PeerGetInputs(uint32_t* out, int32_t frame);
uint32_t PeerGetPlayerMap(uint8_t* out, int32_t frame);
void PeerGetPredictedInputs(uint32_t* out, int32_t frame);
uint32_t PeerSetLocalInput(uint32_t word, int32_t frame);
uint32_t PeerSyncStop();
void PeerGetStatus(NetSyncEngineStatus* status);
int64_t PeerPacerCallback(int32_t frame, uint32_t periodMicros);
// How far, in microseconds, the own emulation runs ahead of the peer's (the dead zones
// applied); the pacer callback's answer once the engine has started.
int64_t PeerClockOffset(int32_t frame, uint32_t periodMicros);
uint32_t PeerPrepareState(const uint8_t* state, uint32_t rawSize);
uint32_t PeerStateExchange(uint32_t* percent, uint32_t* done);
uint32_t PeerFinishState(uint8_t* out, uint32_t* size);
uint32_t PeerGetInputDelay();
int32_t PeerGetDroppedIndex();
void PeerSyncAbort();

}  // namespace netplay
