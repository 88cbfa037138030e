// The two-player match mode of the development program: one side of a network match of
// the stand-in game, meeting the other side through the stand-in rendezvous service.
#pragma once
#include <string>

struct SessionStartRecord;

namespace offlinegame {

// Takes `--match SEAT` and the options that go with it (argv[*i] is the option; *i moves
// past its value). False when argv[*i] is none of them; *bad set when its value is wrong.
bool ParseMatchOption(int argc, char** argv, int* i, bool* bad);
bool MatchRequested();
// The seats, the host and the ids agree with --participants (two when not given).
bool MatchOptionsConsistent();
// The usage lines of the match options.
const char* MatchUsage();
// The match part of the start record, and what the program's engine needs before it
// starts. With --slots it first logs in at the platform server and enters the channel,
// and meets the other side through the channel server's rendezvous service. False when
// that fails.
bool FillMatchRecord(SessionStartRecord* record);
// After the session: writes the hash of the confirmed final state (see the options); false
// when there is none to write.
bool WriteMatchResult();
// --hand-over FRAME: the game frame (korlead's) at which the seat goes to the next observer; -1 none.
long HandOverFrame();

// --replay-result FILE: a local replay keeps the state it ends in, and the frame count and
// the hash of that state go to FILE in the form of the match result.
bool ReplayResultRequested();
void AskForFinalState(SessionStartRecord* record);
bool WriteReplayResult();

}  // namespace offlinegame
