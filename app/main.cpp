// Entry point of the program: the arguments are joined back into the one command line
// that the launch switches are read from.
#include <string>
#include <vector>

#include "app/TvxLiveMain.h"
#include "shell/DisplayLoss.h"

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    const int status = WinMain(buffer.data());
    EndIfDisplayLost(status);
    return status;
}
