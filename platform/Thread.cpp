/*
 * Names the calling thread, cut to the 15 bytes the system keeps plus its terminator.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <cstring>

namespace platform {

void SetCurrentThreadName(const char* name) {
    char shortName[16] = {};
    std::strncpy(shortName, name ? name : "", sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace platform
