// Least form of the game session runner; see SessionRunnerStub.h.
#include "emuvs/SessionRunnerStub.h"

#include <algorithm>
#include <iterator>

#include "emuvs/CoreLoader.h"

int32_t RunGameSession() {
    const char16_t text[] = u"游戏模块尚未就绪";
    std::copy(std::begin(text), std::end(text), g_coreErrorText);
    return 1;
}

void RequestSessionStop() {}
