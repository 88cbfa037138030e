// Shared pieces of the screenshot tests under Xvfb (XvfbGui.h): a window's area on the screen
// and the pixels that changed inside it, and the lobby's stand-ins for windows that need
// them: the web stand-in serving the product site to the settings, and the platform
// stand-in with its default handlers, the tester logged in on it.
#pragma once
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <string>

#include "base/TimerManager.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/web-server/ProductSite.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/SiteSettings.h"
#include "tests/support/StandInNet.h"
#include "tests/support/XvfbGui.h"

namespace testsupport {

// The device is up (the test fails without one: no OpenGL under the virtual display) and the
// timer channels are fresh.
inline ::testing::AssertionResult ReadyToDraw(const XvfbGui& gui) {
    if (!gui.Ok()) return ::testing::AssertionFailure() << "no OpenGL device under the virtual display";
    InitTimers();
    return ::testing::AssertionSuccess();
}

// The window's outer rectangle on the screen; empty for no window.
inline CEGUI::Rectf OuterArea(const CEGUI::Window* w) { return w ? w->getUnclippedOuterRect().get() : CEGUI::Rectf(); }

// Pixels that differ between the two frames inside `r`.
inline int DifferentInside(const Screenshot& a, const Screenshot& b, const CEGUI::Rectf& r) {
    return a.CountDifferent(b, int(r.left()), int(r.top()), int(r.right()), int(r.bottom()));
}

// Start, then register a test's own scripts on `server`, then LogIn; Stop at the end.
struct OnScreenLobby {
    webstub::WebServer web;
    webstub::ProductSite site;
    webstub::ProductSiteAddresses addresses;
    stub::PlatformServer server;

    ::testing::AssertionResult Start() {
        if (!web.Start()) return ::testing::AssertionFailure() << "the web stand-in did not start";
        addresses = ServeSiteToSettings(web, site);
        std::string error;
        if (!server.Start(&error)) return ::testing::AssertionFailure() << error;
        stub::RegisterDefaultHandlers(server);
        return ::testing::AssertionSuccess();
    }
    // The network layer on the stand-in, the tester logged in, and the slots open that a
    // channel entry opens.
    ::testing::AssertionResult LogIn() {
        if (!ConnectToStandIn(server)) return ::testing::AssertionFailure() << "no network layer on the stand-in";
        if (::testing::AssertionResult in = EnterStandIn(StandInDepth::LoggedIn); !in) return in;
        for (int16_t slot = 1; slot < kServerSlotCount; ++slot) EnableServerSlot(slot, 1);
        return ::testing::AssertionSuccess();
    }
    void Stop() {
        server.Stop();
        web.Stop();
    }
};

}  // namespace testsupport
