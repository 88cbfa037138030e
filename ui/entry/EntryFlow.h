// What the login and the registration windows share: choosing the login server from the
// server list, probing a proxy entry, the verification answer, the busy line, firing clicks.
#pragma once
#include <cstdint>
#include <string>

// True when g_selectedServerGroup is 1..9 and that entry is in use and a normal server.
bool ChosenEntryIsNormalServer();
// Points slot 0 at the chosen entry when it is a normal server of 1..9, else at the
// settings' login server (serverHost/serverPort). When that fails and the settings'
// backupServer flag is 'B', tries the backup host and port and, when that works, makes them
// the settings' serverHost/serverPort. 0 on success, else the network layer's result
// (its text: GetResultText()).
uint32_t PointAtLoginServer();
// Body of both windows' probe threads: stops the ping thread (4000 ms), probes the chosen
// entry's host (3000 ms, poll interval 1000 ms); after a miss ResetProbe(host, port) and one
// more probe. True when found; *outPort holds the port (-1 when not found). Changes no
// setting: it runs on a worker thread.
bool ProbeChosenEntry(int32_t* outPort);
// After a successful probe, on the main thread: SetProxyEndpoint(chosen entry's host, chosen
// entry's port); when the chosen entry is 0, `probedPort` becomes the settings' proxy port.
uint32_t UseChosenProxy(int32_t probedPort);
// The verification answer as the code to send: digits only -> decimal; any other character
// -> 0xFFFFFFFF (-1); empty -> 0.
uint32_t VerifyCodeFromAnswer(const char16_t* answer);
// A code the server named, written as the answer the user would have typed: its decimal
// digits, so that every code reads back unchanged through VerifyCodeFromAnswer. `units`
// counts the terminator; a buffer too small for the digits gets an empty answer.
void WriteCodeAnswer(uint32_t code, char16_t* answer, size_t units);
// Calls the subscribers of the named button's click event directly with an empty event
// argument, as a mouse click would; works on disabled buttons too. Nothing when the window
// does not exist.
void FireClick(const char* windowPath);
// The busy line: `format` (UTF-16, one "%s") filled with "-", "\", "|" or "/" by ticks % 4.
std::u16string BusyText(const std::u16string& format, int32_t ticks);
