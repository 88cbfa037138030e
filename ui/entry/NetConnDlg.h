// The match-connection window: shown while the players of a starting network match connect
// to each other. Opening it fills the session start record from the room's roster and the
// settings, hands it to the emulator host and starts the frame-synchronisation connection on
// a worker thread; the window animates a message and shows two players' panels meanwhile.
// Connected: the window goes and the main loop runs the match. Failed: a five-second
// countdown, then back to the room.
//
// Everything runs on the main thread except NetConn::ConnectThread (the worker, which only
// posts its result) and NetConn::OnUserInfo (wherever the user-information cache calls it;
// it only copies a record).
#pragma once

void CreateNetConnWindow();
// After a failure: the window goes, the ready state is cancelled with the server (waiting)
// and the save-state buffer is freed unless the room keeps it.
void CloseNetConnWindow();
bool IsNetConnWindowOpen();
