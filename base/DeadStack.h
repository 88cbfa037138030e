// Wiping what a worker thread's finished calls left on its stack. A thread's stack outlives
// the thread (the C library keeps it for the next one), and the callees of a request that
// carried a secret (text conversion, compression, encryption) leave copies in frames that
// no one clears: a worker that handled one wipes the stack below it before it ends.
#pragma once
#include <string.h>

#include <cstddef>

// Wipes `bytes` of the calling thread's stack below the caller's frame.
__attribute__((noinline)) inline void WipeDeadStack(size_t bytes = 256 * 1024) {
    unsigned char* area = static_cast<unsigned char*>(__builtin_alloca(bytes));
    explicit_bzero(area, bytes);
}
