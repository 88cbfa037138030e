// Least form of the match video recorder until the encoder side is built: it cannot be
// opened, so a replay export fails at its start with the encoder's failure text.
#include "emuvs/MatchRecorder.h"

uint32_t OpenMatchRecorder(int32_t, int32_t, int32_t, double, int32_t, int32_t, int32_t, uint32_t, const char*) {
    return 1;
}
uint32_t WriteRecorderFrame(const void*, const void*, int32_t) { return 0; }
uint32_t CloseMatchRecorder() { return 0; }
