/*
 * Fills buffers from the kernel's getrandom. It retries after signal interruptions and short
 * reads, and aborts the process if the source fails.
 */
#include "net/StrongRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

void StrongRandomBytes(void* out, size_t length) {
    auto* p = static_cast<uint8_t*>(out);
    while (length > 0) {
        const ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's source every request id would be guessable.
            std::perror("getrandom");
            std::abort();
        }
        // getrandom may return fewer bytes than asked for, so the loop continues from where it
        // stopped.
        p += n;
        length -= size_t(n);
    }
}

uint32_t StrongRandom32() {
    uint32_t v;
    StrongRandomBytes(&v, sizeof v);
    return v;
}
