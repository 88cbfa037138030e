// StoppableTransfers with real downloaders against the loopback stand-in: a stop cancels a
// transfer stuck where libcurl does not call back (its write blocked on a full pipe), and
// the other workers go on meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "stubs/web-server/WebServer.h"
#include "tests/support/WaitLimit.h"
#include "tests/web/DownloadTestUtil.h"
#include "web/DlDlg.h"
#include "web/StoppableTransfers.h"

namespace {

using dltest::BinaryBody;
using dltest::Item;
using testsupport::PollUntil;

class TransfersStop : public dltest::DownloadFolder {
protected:
    void SetUp() override {
        DownloadFolder::SetUp();
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        if (pipeReader >= 0) close(pipeReader);
        server.Stop();
        DownloadFolder::TearDown();
    }

    // The download's ".tmp" file as a pipe that nobody reads: once it is full the
    // transfer's write blocks inside libcurl, which then calls no progress function and so
    // never sees a cancel.
    bool MakeStuckTarget(const std::string& target) {
        const std::string pipe = target + ".tmp";
        if (mkfifo(pipe.c_str(), 0600) != 0) return false;
        pipeReader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        return pipeReader >= 0;
    }
    // Full, and the thread `writer` waits inside a write: a full pipe alone may have taken
    // a whole write, after which libcurl calls its progress function once more.
    bool WriteBlocked(pid_t writer) const {
        int queued = 0;
        if (writer == 0 || ioctl(pipeReader, FIONREAD, &queued) != 0 ||
            queued < fcntl(pipeReader, F_GETPIPE_SZ))
            return false;
        std::ifstream call("/proc/self/task/" + std::to_string(writer) + "/syscall");
        long number = -1;
        return (call >> number) && number == SYS_write;  // "running" reads as no number
    }
    void DrainPipe() const {
        char bytes[65536];
        while (read(pipeReader, bytes, sizeof bytes) > 0) {
        }
    }

    webstub::WebServer server;
    int pipeReader = -1;
};

// A stop cancels the stuck transfer (Cancel waits about 5 s for it) without holding the
// lock the workers take: another worker's Stopping, Run, End and a new Begin all return
// while that Cancel is still waiting. The stuck worker's downloader, destroyed as soon as
// its Run returns, outlives the Cancel (the sanitizer build sees a use after its end).
TEST_F(TransfersStop, AStuckCancelHoldsUpNoOtherWorker) {
    StoppableTransfers transfers;
    server.Script("/stuck.bin", webstub::Answer(200, BinaryBody(size_t(1) << 20)));
    const std::string target = Path("stuck.bin");
    ASSERT_TRUE(MakeStuckTarget(target));

    ASSERT_TRUE(transfers.Begin());  // the stuck worker
    ASSERT_TRUE(transfers.Begin());  // the other worker
    auto stuck = std::make_unique<CDlDlg>();
    CDlDlg* const stuckView = stuck.get();  // read only while the worker is stuck
    std::atomic<bool> stuckEnded{false};
    std::atomic<pid_t> stuckThread{0};
    std::thread stuckWorker([&] {
        stuckThread = gettid();
        transfers.Run(*stuck, [&] {
            stuck->Download({Item(server.BaseUrl() + "stuck.bin", target)}, nullptr, nullptr, 0);
        });
        stuck.reset();
        transfers.End();
        stuckEnded = true;
    });
    auto releaseStuck = [&] {
        return PollUntil([&] { return stuckEnded.load(); }, testsupport::kWaitLimit,
                         std::chrono::milliseconds(1), [&] { DrainPipe(); });
    };
    if (!PollUntil([&] { return WriteBlocked(stuckThread.load()); })) {
        ADD_FAILURE() << "the download never waited in a write to its full pipe";
        transfers.End();
        EXPECT_TRUE(releaseStuck());
        stuckWorker.join();
        return;
    }

    // The stop's Cancel of the stuck transfer is waiting: it asked, and the transfer runs on.
    auto cancelWaiting = [&] {
        return stuckView->State() == kDlCancelRequested && stuckView->IsBusy();
    };
    struct Seen {
        bool cancelAsked = false, stopping = false, ran = false, fetched = false,
             begun = true, cancelStillWaiting = false;
    } seen;
    std::thread otherWorker([&] {
        seen.cancelAsked = PollUntil([&] { return stuckView->State() == kDlCancelRequested; });
        if (!seen.cancelAsked) return;
        seen.stopping = transfers.Stopping();
        CDlDlg other;
        seen.ran = transfers.Run(other, [&] { seen.fetched = true; });
        transfers.End();
        seen.begun = transfers.Begin();
        if (seen.begun) transfers.End();
        seen.cancelStillWaiting = cancelWaiting();
    });
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        transfers.Stop();
        stopped = true;
    });

    otherWorker.join();
    EXPECT_TRUE(seen.cancelAsked) << "the stop never cancelled the stuck transfer";
    EXPECT_TRUE(seen.cancelStillWaiting)
        << "the other worker's Stopping, Run, End and Begin returned only after the stuck "
           "transfer's Cancel had given up";
    EXPECT_TRUE(seen.stopping);
    EXPECT_FALSE(seen.ran);
    EXPECT_FALSE(seen.fetched);
    EXPECT_FALSE(seen.begun) << "a worker began during the stop";
    EXPECT_FALSE(stopped) << "the stop ended while the stuck worker still ran";
    // Through the lock that the stuck worker takes before its downloader goes, this also
    // orders the other worker's looks at that downloader before its end.
    EXPECT_TRUE(transfers.Stopping());

    // Released (where the cancel still waits, it is the end it waited for), the transfer
    // sees its cancel at libcurl's next call and the stop ends with the worker.
    EXPECT_TRUE(releaseStuck()) << "the stuck worker did not end once its pipe was read";
    EXPECT_TRUE(PollUntil([&] { return stopped.load(); })) << "the stop did not end with the workers";
    stuckWorker.join();
    stopper.join();

    // After the stop, workers begin again.
    EXPECT_TRUE(transfers.Begin());
    transfers.End();
}

}  // namespace
