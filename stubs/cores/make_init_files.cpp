// Makes the initial-state files of the stand-in cores' games in the program's folder
// (the working directory), so that a development build can load a game at once. Runs the
// program's own synchronisation test for each ROM name given.
#include <cstdio>
#include <string>

#include "emuvs/CoreLoader.h"
#include "emuvs/InitState.h"
#include "base/TextConv.h"

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        std::u16string rom = Utf8ToU16(argv[i]);
        if (BuildInitFile(rom.c_str(), nullptr, nullptr) != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[i], U16ToUtf8(GetCoreErrorText()).c_str());
            failed = 1;
        }
    }
    return failed;
}
