// Entry point of the program. The window, the GUI and the main loop arrive with the
// start-up module; until then the program only says so.
#include <cstdio>

int main() {
    std::printf("Tolvex: the foundation is built; the program window arrives with the next step.\n");
    return 0;
}
