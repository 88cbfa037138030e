// The stand-in platform server as a process, for running the program locally:
//   platform-server [--host 127.0.0.1] [--port N] [--script FILE] [--ports-file FILE]
//                   [--accounts FILE] [--im-flood QUIET_SECONDS]
// Slot k listens on N + k, except the instant-message slot (2) on N + 6: the rendezvous
// service takes N + 2, the channel slot's port + 1. The wrong-address socket is on N + 5
// (N = 0: ports of the system's choice, the rendezvous service still beside the channel
// slot).
// The ports are printed, and written to the ports file when given, as lines
// "slot <k> <port>" and "rendezvous <port>". Accounts registered through it are kept in
// the accounts file (default: registered-accounts beside this program; "" keeps them in
// memory only), so that they still log in after a restart. It runs until SIGINT or SIGTERM.
// --im-flood makes its instant-message service hostile for measurements (ImFlood.h): the
// fetches of the first QUIET_SECONDS after the first one bring nothing, every later one a
// full reply of new senders, friends and notices; it prints "im flood started" at the first.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <filesystem>

#include "stubs/platform-server/LocalRunWatch.h"
#include "stubs/platform-server/ChooserChannels.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/AutoMatchHandlers.h"
#include "stubs/platform-server/ImFlood.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/LocalRunFriends.h"
#include "stubs/platform-server/PlatformServer.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
    std::cerr << "usage: platform-server [--host ADDR] [--port N] [--script FILE] [--ports-file FILE] "
                 "[--accounts FILE] [--im-flood QUIET_SECONDS]\n";
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", script, portsFile;
    std::error_code ec;
    std::string accounts = (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "registered-accounts").string();
    long port = 0;
    long floodQuietSeconds = -1;  // no flood
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        if (a == "--host")
            host = v;
        else if (a == "--port") {
            char* end = nullptr;
            port = std::strtol(v.c_str(), &end, 10);
            if (*end || port < 0 || port > 65529) return Usage();
        } else if (a == "--script")
            script = v;
        else if (a == "--ports-file")
            portsFile = v;
        else if (a == "--accounts")
            accounts = v;
        else if (a == "--im-flood") {
            char* end = nullptr;
            floodQuietSeconds = std::strtol(v.c_str(), &end, 10);
            if (*end || floodQuietSeconds < 0 || floodQuietSeconds > 86400) return Usage();
        }
        else
            return Usage();
    }

    stub::PlatformServer server(host, uint16_t(port));
    stub::RegisterDefaultHandlers(server);
    stub::AddLocalRunWatchEntries(*stub::RegisterStreamHandlers(server));
    stub::AccountScript accountScript = stub::DefaultAccountScript();
    accountScript.accountFile = accounts;
    stub::AppendChooserChannels(accountScript.channels);
    stub::RegisterAccountHandlers(server, accountScript);
    stub::RegisterLocalRunIm(server);
    if (floodQuietSeconds >= 0) {
        stub::ImFloodPlan plan;
        plan.quietMs = uint32_t(floodQuietSeconds) * 1000;
        stub::RegisterImFlood(server, plan);
    }
    const auto matchCandidates = stub::PlayMatchCandidates(server, stub::LocalRunLobbyScript());
    if (!script.empty()) {
        std::ifstream in(script);
        std::stringstream text;
        text << in.rdbuf();
        std::map<uint16_t, stub::Rule> rules;
        std::string error;
        if (!in || !stub::ParseScript(text.str(), rules, &error)) {
            std::cerr << "platform-server: " << script << ": " << (in ? error : "cannot read") << "\n";
            return 1;
        }
        server.SetRules(rules);
    }
    std::string error;
    if (!server.Start(&error)) {
        std::cerr << "platform-server: " << error << "\n";
        return 1;
    }
    std::ostringstream ports;
    for (int k = 0; k < stub::kSlots; ++k) ports << "slot " << k << " " << server.SlotPort(k) << "\n";
    ports << "rendezvous " << server.RendezvousPort() << "\n";
    std::cout << ports.str() << std::flush;
    if (!portsFile.empty()) {
        std::ofstream out(portsFile + ".tmp");
        out << ports.str();
        out.close();
        std::rename((portsFile + ".tmp").c_str(), portsFile.c_str());
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.Stop();
    return 0;
}
