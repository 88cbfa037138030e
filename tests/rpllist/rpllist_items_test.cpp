// The statistics list item with its tags, and the pager, throttle and clock rules the
// replay windows share.
#include <CEGUI/CEGUI.h>

#include <string>

#include "tests/support/NullGui.h"
#include "ui/ChatPager.h"
#include "ui/RedrawThrottle.h"
#include "ui/game/MyListItemTag.h"
#include "ui/game/ReplayClock.h"

namespace {

using testsupport::Utf8;

// The texts of a rendered string's text components, joined by "+".
std::string Texts(const CEGUI::RenderedString& rs) {
    // Open copies the rendered string only to reach its protected d_components.
    struct Open : CEGUI::RenderedString {
        explicit Open(const CEGUI::RenderedString& r) : CEGUI::RenderedString(r) {}
        std::string Join() const {
            std::string out;
            // Components that are not text are skipped. The "+" goes only between two texts, never
            // in front of the first.
            for (auto* c : d_components)
                if (auto* t = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(c)) {
                    if (!out.empty()) out += "+";
                    out += t->getText().c_str();
                }
            return out;
        }
    };
    return Open(rs).Join();
}

// Each test gets a 400 by 300 TaharezLook Listbox named "Stats" under the root.
// EmptyingTheListFreesTheItems shows that the list destroys the items added to it.
class TagItem : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        list = static_cast<CEGUI::Listbox*>(
            CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/Listbox", "Stats"));
        list->setSize(CEGUI::USize(CEGUI::UDim(0, 400), CEGUI::UDim(0, 300)));
        gui.Root()->addChild(list);
    }
    CEGUI::Listbox* list = nullptr;
};

TEST_F(TagItem, EscapedBracketShowsAsText) {
    // The C++ literal holds a single backslash before the bracket. The item then shows
    // "[PLAYER-1]" as text and the bracket is not read as a tag.
    auto* item = new MyListItemTag(Utf8("\\[PLAYER-1]name"), 0);
    list->addItem(item);
    EXPECT_EQ(Texts(item->Rendered()), "[PLAYER-1]name");
}

TEST_F(TagItem, MinimumWidthTagWidensEachColumn) {
    // The two [spl='45.0'] tags split the text into two components, "    1" and "   23". Each one
    // is widened to at least 45, so the item is at least 90 wide. The same characters without tags
    // come out narrower.
    auto* tagged = new MyListItemTag(Utf8("[spl='45.0']    1[spl='45.0']   23"), 0);
    auto* plain = new MyListItemTag(Utf8("    1   23"), 1);
    list->addItem(tagged);
    list->addItem(plain);
    EXPECT_EQ(Texts(tagged->Rendered()), "    1+   23");
    EXPECT_GE(tagged->getPixelSize().d_width, 90.0f);
    EXPECT_LT(plain->getPixelSize().d_width, tagged->getPixelSize().d_width);
    // The selection brush is the TaharezLook one.
    EXPECT_NE(tagged->getSelectionBrushImage(), nullptr);
}

// alive counts the instances that exist. Only the constructor declared here increments it.
struct CountedItem : MyListItemTag {
    static int alive;
    using MyListItemTag::MyListItemTag;
    CountedItem(const CEGUI::String& text, uint32_t id) : MyListItemTag(text, id) { ++alive; }
    ~CountedItem() override { --alive; }
};
int CountedItem::alive = 0;

TEST_F(TagItem, EmptyingTheListFreesTheItems) {
    // Five items bring the count to 5. resetList must destroy all of them to bring it back to 0.
    for (uint32_t i = 0; i < 5; ++i) list->addItem(new CountedItem(Utf8("[spl='45.0']row"), i));
    EXPECT_EQ(CountedItem::alive, 5);
    list->resetList();
    EXPECT_EQ(CountedItem::alive, 0);
}

// Page -1 stands for the newest page, and other pages are indexes from 0. From -1 with 3 pages,
// back gives index 1, shown as "  2/  3". Back stops at 0. With 2 pages, on from 0 returns to -1,
// because the last page is the newest.
TEST(ChatPager, BackAndOnFollowThePageRules) {
    struct Case {
        int32_t page, count, back, on;
    };
    const Case cases[] = {
        {-1, 1, -1, -1},  // one page: back keeps the newest
        {-1, 0, -1, -1},  // an empty store counts as one page
        {-1, 3, 1, -1},   {1, 3, 0, -1}, {0, 3, 0, 1},
        {-1, 2, 0, -1},   {0, 2, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatPageBack(c.page, c.count), c.back) << c.page << "/" << c.count;
        EXPECT_EQ(ChatPageOn(c.page, c.count), c.on) << c.page << "/" << c.count;
    }
    // Three pages: back, back, back, on, on.
    int32_t page = -1;
    std::string shown;
    for (bool back : {true, true, true, false, false}) {
        page = back ? ChatPageBack(page, 3) : ChatPageOn(page, 3);
        shown += ChatPageNumberText(page, 3) + ",";
    }
    EXPECT_EQ(shown, "  2/  3,  1/  3,  1/  3,  2/  3,  3/  3,");
    EXPECT_EQ(ChatPageNumberText(-1, 1), "  1/  1");
}

// Lengths from 1 to 99 are accepted, while 0 and 100 are refused. With the other two arguments at
// 100 and 150, a position of 90 is kept and 91 jumps to 150.
TEST(ChatPager, SendLengthAndScrollFollowing) {
    EXPECT_FALSE(ChatSendLengthOk(0));
    EXPECT_TRUE(ChatSendLengthOk(1));
    EXPECT_TRUE(ChatSendLengthOk(99));
    EXPECT_FALSE(ChatSendLengthOk(100));
    EXPECT_EQ(ChatFollowScroll(0.0f, 100.0f, 150.0f), 0.0f);     // reading at the top
    EXPECT_EQ(ChatFollowScroll(90.0f, 100.0f, 150.0f), 90.0f);   // not beyond 90 %
    EXPECT_EQ(ChatFollowScroll(91.0f, 100.0f, 150.0f), 150.0f);  // in the last tenth
}

// Started at 1000, the throttle is active through 11000 and stops at 11001, a 10000 ms window. The
// move count restarts after a pause. The third quick move wakes it only when it ends far from
// (100, 100). Waking resets moveCount to 0, stores the cursor and starts another 10000 ms: 30200
// to 40200.
TEST(RedrawThrottle, WakesOnTheSecondQuickLongMoveAndSleepsAfter10s) {
    RedrawThrottle t;
    StartRedrawThrottle(t, 100, 100, 1000);
    EXPECT_TRUE(RedrawThrottleActive(t, 100, 100, 11000));
    EXPECT_FALSE(RedrawThrottleActive(t, 100, 100, 11001));

    RedrawThrottleMove(t, 101, 101, 20000);  // after a pause: count 0
    RedrawThrottleMove(t, 102, 102, 20100);  // 1
    RedrawThrottleMove(t, 104, 104, 20200);  // 2, but within sqrt(32)
    EXPECT_FALSE(RedrawThrottleActive(t, 104, 104, 20200));

    RedrawThrottleMove(t, 300, 300, 30000);  // pause again: 0
    RedrawThrottleMove(t, 305, 300, 30100);  // 1
    RedrawThrottleMove(t, 310, 300, 30200);  // 2, far from (100, 100)
    EXPECT_TRUE(RedrawThrottleActive(t, 310, 300, 30200));
    EXPECT_EQ(t.moveCount, 0);
    EXPECT_EQ(t.cursorX, 310.0f);
    EXPECT_TRUE(RedrawThrottleActive(t, 310, 300, 40200));
    EXPECT_FALSE(RedrawThrottleActive(t, 310, 300, 40201));
}

// Whole seconds are frames / 60, rounded down, so 59 gives 0 and 3900 gives 65 s, that is 0:01:05.
// Negative counts give zeros. For 2147483647 frames: 35791394 s, which is 9942 h with 194 s over,
// that is 3 min 14 s.
TEST(ReplayClock, FramesAtSixtyASecond) {
    struct Case {
        int32_t frames, h, m, s;
    };
    const Case cases[] = {{0, 0, 0, 0},       {59, 0, 0, 0},      {3900, 0, 1, 5},
                          {216000, 1, 0, 0},  {215999, 0, 59, 59}, {-60, 0, 0, 0},
                          {2147483647, 9942, 3, 14}};
    for (const Case& c : cases) {
        int32_t h = -1, m = -1, s = -1;
        FramesToClock(c.frames, &h, &m, &s);
        EXPECT_EQ(h, c.h) << c.frames;
        EXPECT_EQ(m, c.m) << c.frames;
        EXPECT_EQ(s, c.s) << c.frames;
    }
    // h and m may be null, and then only s is written.
    int32_t s = -1;
    FramesToClock(3900, nullptr, nullptr, &s);
    EXPECT_EQ(s, 5);
}

}  // namespace
