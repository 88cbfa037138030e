// The download progress window drawn for real under Xvfb, half-way through a download
// that the stand-in holds there: the file line in Chinese, the bar filled to the middle and
// the Cancel button. The frame is kept as progress_window.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/OnScreen.h"
#include "tests/support/StepClock.h"
#include "tests/support/XvfbGui.h"
#include "tests/web/DownloadTestUtil.h"
#include "web/DlDlg.h"

namespace {

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

// Timer passes in real time, as the main loop makes them, until `done`; false after 20 s.
bool PumpUntil(const std::function<bool()>& done) {
    return testsupport::StepClock([](uint32_t) { TickTimers(); }).Until(done, 1);
}

float Bar() {
    auto* bar = dynamic_cast<CEGUI::ProgressBar*>(FindWindow("UrlDownloadDlg/UrlDownloadDlg/PBar"));
    return bar ? bar->getProgress() : -1.0f;
}

TEST(ProgressWindowOnScreen, FileLineHalfFilledBarAndCancel) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    dltest::ScratchFolder folder;
    folder.Make("screenshot");
    webstub::WebServer server;
    ASSERT_TRUE(server.Start());
    // Half the file, then nothing for a minute: the bar stands at one half.
    server.Script("/roms/kof97.zip", dltest::Slow(200000, 100000, 60000));

    CDlDlg dl;
    ASSERT_TRUE(dl.Download({dltest::Item(server.BaseUrl() + "roms/kof97.zip",
                                          folder.Path("kof97.zip"))},
                            nullptr, kRootWindowName, kDlAsync));
    ASSERT_TRUE(PumpUntil([] { return Bar() >= 0.5f; }));
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/progress_window.png"));

    // The bar is drawn filled (light segments) on its left half only.
    const CEGUI::Rectf bar = AreaOf("UrlDownloadDlg/UrlDownloadDlg/PBar");
    ASSERT_GT(bar.getWidth(), 0);
    const int y = int(bar.top() + bar.getHeight() / 2);
    auto lightPixels = [&](float from, float to) {
        int n = 0;
        const int end = int(bar.left() + bar.getWidth() * to);
        for (int x = int(bar.left() + bar.getWidth() * from); x < end; ++x) {
            const uint32_t p = shot.Pixel(x, y);
            n += ((p >> 24) & 0xFF) + ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) > 3 * 128;
        }
        return n;
    };
    const int filled = lightPixels(0.05f, 0.45f);
    const int empty = lightPixels(0.55f, 0.95f);
    EXPECT_GT(filled, bar.getWidth() * 0.1f);
    EXPECT_LT(empty * 4, filled);

    // The file line and the button label draw glyphs: without the texts the same places
    // look different.
    FindWindow("UrlDownloadDlg/UrlDownloadDlg/CurDownloadFile")->setText("");
    FindWindow("UrlDownloadDlg/UrlDownloadDlg/Cancel")->setText("");
    const testsupport::Screenshot blank = gui.Frame();
    for (const char* part : {"UrlDownloadDlg/UrlDownloadDlg/CurDownloadFile",
                             "UrlDownloadDlg/UrlDownloadDlg/Cancel"}) {
        const CEGUI::Rectf r = AreaOf(part);
        EXPECT_GT(shot.CountDifferent(blank, int(r.left()), int(r.top()), int(r.right()),
                                      int(r.bottom())),
                  20)
            << part;
    }

    dl.Cancel();
    EXPECT_TRUE(PumpUntil([] { return FindWindow("UrlDownloadDlg") == nullptr; }));
    server.Stop();
    FreeTimers();
    folder.Remove(false);
}

}  // namespace
