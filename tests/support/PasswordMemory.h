// The pieces of the tests that look for a typed password in this process's memory after a
// window that took it closed (PasswordScan.h): the stand-in platform server in a child
// process, forked before any thread of ours starts, so that the copies it decodes are not
// ours; the network layer pointed at it; and typing with key events as the main object
// injects them.
#pragma once
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "net/UdpTransport.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PasswordScan.h"

namespace passwordscan {

using SlotPorts = std::array<uint16_t, kServerSlotCount>;

// The stand-in in a child process with what `install` registers on it; its slots' ports.
// Call it before any thread of this process starts (a fork copies only the calling thread).
class ForkedStandIn {
public:
    ::testing::AssertionResult Start(const std::function<void(stub::PlatformServer&)>& install) {
        int fds[2];
        if (pipe(fds) != 0) return ::testing::AssertionFailure() << "no pipe";
        child_ = fork();
        if (child_ < 0) return ::testing::AssertionFailure() << "no fork";
        if (child_ == 0) {
            close(fds[0]);
            Serve(fds[1], install);
        }
        close(fds[1]);
        bool late = false;
        const size_t got = testsupport::ReadWithin(fds[0], ports_.data(), sizeof ports_, testsupport::kWaitLimit, &late);
        close(fds[0]);
        if (got == sizeof ports_) return ::testing::AssertionSuccess();
        Stop();
        return ::testing::AssertionFailure()
               << (late ? "the stand-in did not report its ports within the limit" : "the stand-in did not start");
    }
    void Stop() {
        if (child_ <= 0) return;
        testsupport::WaitExit(child_, std::chrono::seconds(0));  // killed
        child_ = -1;
    }
    uint16_t Port(int slot) const { return ports_[size_t(slot)]; }

    // The network layer up with every slot on the stand-in.
    ::testing::AssertionResult Connect() const {
        SetListenPortRange(0, 0);
        if (NetInit(Port(0), "127.0.0.1", 0) != 0u) return ::testing::AssertionFailure() << "no network layer";
        for (int16_t slot = 1; slot < kServerSlotCount; ++slot) {
            std::string host = "127.0.0.1";
            if (SetServerEndpoint(slot, Port(slot), host) != 0u)
                return ::testing::AssertionFailure() << "slot " << slot;
        }
        return ::testing::AssertionSuccess();
    }

private:
    // Reports the slots' ports and serves until the parent goes.
    [[noreturn]] static void Serve(int portsOut, const std::function<void(stub::PlatformServer&)>& install) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        stub::PlatformServer server;
        if (!server.Start()) _exit(2);
        install(server);
        SlotPorts ports{};
        for (int slot = 0; slot < kServerSlotCount; ++slot) ports[size_t(slot)] = server.SlotPort(slot);
        if (write(portsOut, ports.data(), sizeof ports) != ssize_t(sizeof ports)) _exit(3);
        close(portsOut);
        for (;;) pause();
    }

    pid_t child_ = -1;
    SlotPorts ports_{};
};

// The password's characters as UTF-16, for the child's scripts (the child's copies are its own).
inline std::u16string Unmasked(const Masked& password) {
    std::u16string text;
    for (size_t i = 0; i < kLength; ++i) text += char16_t(password.At(i));
    return text;
}

// DirectInput scan codes of the password's letters (CEGUI's key codes are the same).
inline CEGUI::Key::Scan ScanOf(char c) {
    switch (c | 0x20) {
        case 'q': return CEGUI::Key::Q;
        case 'w': return CEGUI::Key::W;
        case 'x': return CEGUI::Key::X;
        case 'z': return CEGUI::Key::Z;
        case 'j': return CEGUI::Key::J;
        case 'k': return CEGUI::Key::K;
        default: return CEGUI::Key::V;
    }
}

// A key as the main object injects it: down, its character, up; then `step` (a drawn pass).
inline void Key(CEGUI::GUIContext& context, CEGUI::Key::Scan scan, CEGUI::utf32 character,
                const std::function<void()>& step) {
    context.injectKeyDown(scan);
    if (character) context.injectChar(character);
    context.injectKeyUp(scan);
    step();
}

// `password` typed into `box`, a key at a time, shifted for capitals.
inline void Type(CEGUI::GUIContext& context, CEGUI::Window* box, const Masked& password,
                 const std::function<void()>& step) {
    box->activate();
    for (size_t i = 0; i < kLength; ++i) {
        const char c = password.At(i);
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper) context.injectKeyDown(CEGUI::Key::LeftShift);
        Key(context, ScanOf(c), CEGUI::utf32(uint8_t(c)), step);
        if (upper) context.injectKeyUp(CEGUI::Key::LeftShift);
    }
}

// No copy of `password` left: whole in every width, nor what a freed block keeps of a wide one.
inline void ExpectNoCopy(const Masked& password) {
    EXPECT_EQ(Copies(password, 1), std::vector<std::string>()) << "UTF-8";
    EXPECT_EQ(Copies(password, 2), std::vector<std::string>()) << "UTF-16";
    EXPECT_EQ(Copies(password, 4), std::vector<std::string>()) << "UTF-32";
    EXPECT_EQ(Remnants(password, 2), std::vector<std::string>()) << "UTF-16, freed";
    EXPECT_EQ(Remnants(password, 4), std::vector<std::string>()) << "UTF-32, freed";
}

}  // namespace passwordscan
