// The download progress window on CEGUI's Null renderer: it opens under the named parent
// with the file's name, follows the transfer on its bar, closes at the end before the
// callback runs on the main thread; its Cancel button stops the download.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <chrono>
#include <functional>
#include <thread>

#include "shell/WindowPath.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/NullGui.h"
#include "tests/support/StepClock.h"
#include "tests/web/DownloadTestUtil.h"
#include "web/DlDlg.h"

namespace {

using dltest::BinaryBody;
using dltest::Completions;
using dltest::Item;
using dltest::ReadFile;
using dltest::Slow;
namespace fs = std::filesystem;

const char* const kWindow = "UrlDownloadDlg";
const char* const kFileLine = "UrlDownloadDlg/UrlDownloadDlg/CurDownloadFile";
const char* const kBar = "UrlDownloadDlg/UrlDownloadDlg/PBar";
const char* const kCancel = "UrlDownloadDlg/UrlDownloadDlg/Cancel";

class ProgressWindow : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        folder_.Make();
        Completions::Get().Clear();
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        dl.Cancel();
        // The ended run's close and completion tasks run before the timers go.
        StepUntil([this] { return !dl.IsBusy() && FindWindow(kWindow) == nullptr; });
        gui.Step(1);
        server.Stop();
        folder_.Remove(HasFailure());
        NullGuiTest::TearDown();
    }
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::string Url(const std::string& path) { return server.BaseUrl() + path; }

    // Main-loop steps (timer passes on the hand-stepped clock) while the transfer runs in
    // real time; false when `done` did not come true within 20 s.
    bool StepUntil(const std::function<bool()>& done) { return steps.Until(done, 10); }
    static float Bar() {
        auto* bar = dynamic_cast<CEGUI::ProgressBar*>(FindWindow(kBar));
        return bar ? bar->getProgress() : -1.0f;
    }
    static std::string Text(const char* path) {
        CEGUI::Window* w = FindWindow(path);
        return w ? w->getText().c_str() : "<none>";
    }

    dltest::ScratchFolder folder_;
    webstub::WebServer server;
    CDlDlg dl;
    testsupport::StepClock steps{[this](uint32_t ms) { gui.Step(ms); }};
};

TEST_F(ProgressWindow, FollowsTheDownloadAndClosesBeforeTheCallback) {
    const std::string body = BinaryBody(64 * 1024);
    server.Script("/files/big.bin", Slow(64 * 1024, 2048, 40));
    ASSERT_TRUE(dl.Download({Item(Url("files/big.bin"), Path("big.bin"))}, &Completions::Record,
                            kRootWindowName, kDlAsync));
    EXPECT_EQ(dl.State(), kDlStarted);
    ASSERT_TRUE(StepUntil([] { return FindWindow(kWindow) != nullptr; }));
    EXPECT_EQ(FindWindow(kWindow)->getParent(), FindWindow(kRootWindowName));
    EXPECT_EQ(dl.State(), kDlWindowShown);
    EXPECT_EQ(Text(kFileLine), u8"正在下载文件 big.bin");

    // One progress window at a time.
    CDlDlg other;
    EXPECT_FALSE(other.Download({Item(Url("files/big.bin"), Path("other.bin"))},
                                &Completions::Record, kRootWindowName, kDlAsync));

    // The bar moves with the transfer; the callback waits for the main thread.
    float seen = 0.0f;
    ASSERT_TRUE(StepUntil([&] {
        const float p = Bar();
        if (p > 0.0f && p < 1.0f) seen = p;
        return FindWindow(kWindow) == nullptr;
    }));
    EXPECT_GT(seen, 0.0f);
    ASSERT_TRUE(StepUntil([] { return !Completions::Get().List().empty(); }));
    const auto done = Completions::Get().List();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].succeeded, 1);
    EXPECT_EQ(done[0].thread, std::this_thread::get_id());
    EXPECT_EQ(dl.State(), kDlWindowClosed);
    EXPECT_TRUE(ReadFile(Path("big.bin")) == body);
    EXPECT_FALSE(fs::exists(Path("big.bin.tmp")));

    // The window is free again for the next download.
    server.Script("/files/small.bin", Slow(100, 100, 0));
    EXPECT_TRUE(other.Download({Item(Url("files/small.bin"), Path("small.bin"))}, nullptr,
                               kRootWindowName, kDlAsync));
    ASSERT_TRUE(StepUntil([&] { return !other.IsBusy() && FindWindow(kWindow) == nullptr; }));
}

TEST_F(ProgressWindow, CancelButtonStopsTheDownloadAndClosesTheWindow) {
    server.Script("/files/huge.bin", Slow(4 << 20, 1024, 100));
    ASSERT_TRUE(dl.Download({Item(Url("files/huge.bin"), Path("huge.bin"))}, &Completions::Record,
                            kRootWindowName, kDlAsync));
    ASSERT_TRUE(StepUntil([] { return FindWindow(kCancel) != nullptr; }));
    ASSERT_TRUE(server.WaitForRequests(1));
    gui.Click(FindWindow(kCancel));
    EXPECT_FALSE(dl.IsBusy());
    ASSERT_TRUE(StepUntil([] { return !Completions::Get().List().empty(); }));
    EXPECT_EQ(FindWindow(kWindow), nullptr);
    const auto done = Completions::Get().List();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].succeeded, 0);
    EXPECT_EQ(done[0].thread, std::this_thread::get_id());
    EXPECT_EQ(dl.State(), kDlWindowClosed);
    EXPECT_FALSE(fs::exists(Path("huge.bin")));
    EXPECT_FALSE(fs::exists(Path("huge.bin.tmp")));
}

// A window whose parent is missing is not shown; the download and its report go on.
TEST_F(ProgressWindow, AMissingParentShowsNoWindow) {
    server.Script("/f.bin", Slow(5000, 1000, 20));
    ASSERT_TRUE(dl.Download({Item(Url("f.bin"), Path("f.bin"))}, &Completions::Record,
                            "NoSuchWindow", kDlAsync));
    ASSERT_TRUE(StepUntil([] { return !Completions::Get().List().empty(); }));
    EXPECT_EQ(FindWindow(kWindow), nullptr);
    EXPECT_EQ(Completions::Get().List()[0].succeeded, 1);
    EXPECT_EQ(dl.State(), kDlWindowClosed);
}

// The file line names the file after the last folder separator, within its 260-byte field
// (a long GBK name grows when it becomes UTF-8); a bare name leaves the line as it is. The
// stand-in holds each transfer half-way, so the window stays until it is cancelled.
TEST_F(ProgressWindow, FileLineTexts) {
    server.Script("/held.bin", Slow(4000, 2000, 60000));
    const fs::path previous = fs::current_path();
    fs::current_path(folder_.dir);
    ASSERT_TRUE(dl.Download({Item(Url("held.bin"), "bare.bin")}, nullptr, kRootWindowName,
                            kDlAsync));
    ASSERT_TRUE(StepUntil([] { return Bar() >= 0.5f; }));
    EXPECT_EQ(Text(kFileLine), u8"正在连接...");
    dl.Cancel();
    fs::current_path(previous);
    ASSERT_TRUE(StepUntil([&] { return FindWindow(kWindow) == nullptr; }));

    // "中" in GBK is D6 D0: 2 bytes here, 3 in UTF-8.
    std::string name;
    while (Path(name).size() + 12 < sizeof(DownloadItem::localPath)) name += "\xD6\xD0";
    name += ".bin";
    ASSERT_TRUE(dl.Download({Item(Url("held.bin"), Path(name))}, nullptr, kRootWindowName,
                            kDlAsync));
    ASSERT_TRUE(StepUntil([] { return Bar() >= 0.5f; }));
    const std::string line = Text(kFileLine);
    const std::string prefix = u8"正在下载文件 ";
    EXPECT_EQ(line.rfind(prefix + u8"中中", 0), 0u) << line;
    EXPECT_LE(line.size(), 259u);
    EXPECT_GT(line.size(), 200u);
    // Cut between characters: the line is whole UTF-8 characters of "中".
    EXPECT_EQ((line.size() - prefix.size()) % 3, 0u);
    dl.Cancel();
    ASSERT_TRUE(StepUntil([&] { return FindWindow(kWindow) == nullptr; }));
}

// Two downloaders ending together both report: one through the main thread, one on its
// own transfer thread.
TEST_F(ProgressWindow, TwoDownloadersFinishingTogetherBothReport) {
    server.Script("/a.bin", Slow(20000, 2000, 20));
    server.Script("/b.bin", Slow(20000, 2000, 20));
    CDlDlg second;
    ASSERT_TRUE(dl.Download({Item(Url("a.bin"), Path("a.bin"))}, &Completions::Record,
                            kRootWindowName, kDlAsync));
    ASSERT_TRUE(second.Download({Item(Url("b.bin"), Path("b.bin"))}, &Completions::Record,
                                nullptr, kDlAsync));
    ASSERT_TRUE(StepUntil([] { return Completions::Get().List().size() == 2; }));
    gui.Step(10);
    const auto done = Completions::Get().List();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& c : done) {
        EXPECT_EQ(c.succeeded, 1);
        EXPECT_EQ(c.thread == std::this_thread::get_id(), c.downloader == &dl);
    }
    EXPECT_EQ(ReadFile(Path("a.bin")).size(), 20000u);
    EXPECT_EQ(ReadFile(Path("b.bin")).size(), 20000u);
}

}  // namespace
