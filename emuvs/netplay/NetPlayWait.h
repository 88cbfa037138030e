// Waits of the two-player net play, measured on the program's clock (platform::TickCount),
// so that a test that steps an injected clock drives every limit and pause. The waits
// look at the clock in short slices of real time.
#pragma once
#include <poll.h>

#include <cstdint>

namespace netplay {

// Pauses until `ms` milliseconds of the program's clock have passed.
void PauseMs(uint32_t ms);
// Waits until one of `fds` can be read or `ms` milliseconds have passed; fills revents.
// The count of readable entries, 0 on time-out, -1 on a wait error (errno set). ms 0
// looks once.
int WaitReadable(pollfd* fds, int count, uint32_t ms);
bool WaitReadable(int fd, uint32_t ms);

// Why a step of the connection gave up, as a line on stderr when TOLVEX_DEBUG is set
// ("tolvex: netplay: ..."): a failed match start is otherwise only "connection failed".
void NetPlayTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace netplay
