// MyListItem and MyTreeItem on the Null renderer: texts shown as written, re-parsing after a
// change, and what a row draws in which order.
#include <gtest/gtest.h>

#include <CEGUI/RendererModules/Null/GeometryBuffer.h>

#include <string>
#include <vector>

#include "shell/ListItems.h"
#include "tests/support/NullGui.h"

namespace {

using testsupport::Utf8;

// Records every batch of geometry: which texture, and the first vertex's colour.
class RecordingBuffer : public CEGUI::NullGeometryBuffer {
public:
    // One entry per non-empty geometry append: the texture active at that moment, plus the colour
    // and vertical position of the batch's first vertex, so tests can tell icon, brush and text
    // apart and see which line a batch sits on.
    struct Batch {
        const CEGUI::Texture* texture;
        CEGUI::Colour colour;
        float top;
    };
    void appendGeometry(const CEGUI::Vertex* const vbuff, CEGUI::uint count) override {
        CEGUI::NullGeometryBuffer::appendGeometry(vbuff, count);
        // Empty appends are not recorded, so an item that draws nothing leaves the batch list
        // empty rather than holding placeholder entries.
        if (count) batches.push_back({getActiveTexture(), vbuff[0].colour_val, vbuff[0].position.d_y});
    }
    std::vector<Batch> batches;
};

// Inheriting from the item under test is the only way to reach CEGUI's protected rendered string
// and its validity flag; `using Item::Item` keeps the item's own constructors.
template <class Item>
struct Probe : Item {
    using Item::Item;
    const CEGUI::RenderedString& Rendered() const { return this->d_renderedString; }
    bool Valid() const { return this->d_renderedStringValid; }
};

// The texts of a rendered string's components, joined by "+".
std::string Texts(const CEGUI::RenderedString& rs) {
    // The copy into a derived type exists only to read the protected component list; the caller's
    // rendered string is not touched.
    struct Open : CEGUI::RenderedString {
        explicit Open(const CEGUI::RenderedString& r) : CEGUI::RenderedString(r) {}
        std::string Join() const {
            std::string out;
            for (auto* c : d_components) {
                if (!out.empty()) out += "+";
                // Non-text components add nothing but still take a "+" separator once some text
                // has been written, so an image between two texts shows as "a++b".
                if (auto* t = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(c))
                    out += t->getText().c_str();
            }
            return out;
        }
    };
    return Open(rs).Join();
}

// Rendering into a throwaway 8 by 8 rectangle reveals which texture backs an image; an image that
// emits no geometry gives null.
const CEGUI::Texture* TextureOf(const CEGUI::Image& image) {
    RecordingBuffer buffer;
    image.render(buffer, CEGUI::Rectf(0, 0, 8, 8), nullptr, CEGUI::ColourRect());
    return buffer.batches.empty() ? nullptr : buffer.batches[0].texture;
}

class ListItems : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // The shipped "guide" image set, loaded with the start-up data, holds the icon; its
        // texture of its own keeps it apart from the selection brush.
        ASSERT_TRUE(images.isDefined("guide/highlight")) << "the program's default list-item icon";
        // Both textures are captured once per test and used by Kinds to name each recorded batch;
        // the assertion on the next line guards that icon and brush differ.
        icon = TextureOf(images.get("guide/highlight"));
        brush = TextureOf(images.get("TaharezLook/MultiListSelectionBrush"));
        list = static_cast<CEGUI::Listbox*>(
            CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/Listbox", "List"));
        list->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 300),
                                   CEGUI::UDim(0, 300)));
        gui.Root()->addChild(list);
    }
    // Which pictures a draw made, in order: "icon", "brush", "text".
    std::vector<std::string> Kinds(const RecordingBuffer& buffer) {
        std::vector<std::string> out;
        for (const auto& b : buffer.batches) {
            const std::string kind = b.texture == icon ? "icon" : b.texture == brush ? "brush" : "text";
            // Consecutive "text" batches collapse into one entry, since a string may take several
            // batches, while each icon or brush batch is kept; "text","text","brush" becomes
            // {"text","brush"}.
            if (out.empty() || out.back() != kind || kind != "text") out.push_back(kind);
        }
        return out;
    }
    const CEGUI::Texture* icon = nullptr;
    const CEGUI::Texture* brush = nullptr;
    CEGUI::Listbox* list = nullptr;
    // Shared drawing target for every draw call: x 10 to 210, y 20 to 40.
    const CEGUI::Rectf row{10, 20, 210, 40};
};

TEST_F(ListItems, ListItemShowsTagsAsTextInItsOwnColours) {
    // The colour tag is kept as plain text because list items parse with tags off, so it must not
    // change the colour set below.
    auto* item = new Probe<MyListItem>(Utf8("[c='7F']张三"), 7, nullptr);
    item->setTextColours(CEGUI::Colour(0xFF112233));
    list->addItem(item);
    EXPECT_EQ(item->getID(), 7u);
    EXPECT_TRUE(item->isAutoDeleted());
    EXPECT_FALSE(item->isDisabled());
    EXPECT_EQ(item->getSelectionBrushImage(),
              &CEGUI::ImageManager::getSingleton().get("TaharezLook/MultiListSelectionBrush"));

    // The list sizes its rows through the item: the width is that of the whole text.
    const CEGUI::Sizef size = item->getPixelSize();
    // The width includes the bracketed tag, because it is measured and shown as ordinary text.
    EXPECT_FLOAT_EQ(size.d_width, gui.Font()->getTextExtent(Utf8("[c='7F']张三")));
    EXPECT_TRUE(item->Valid());
    EXPECT_EQ(Texts(item->Rendered()), "[c='7F']+张三");

    RecordingBuffer buffer;
    item->draw(buffer, row, 1.0f, nullptr);
    ASSERT_FALSE(buffer.batches.empty());
    // Every batch, including the tag's own text, takes the item's text colour 0xFF112233.
    for (const auto& b : buffer.batches) EXPECT_EQ(b.colour.getARGB(), 0xFF112233u);
}

TEST_F(ListItems, ChangingTheTextParsesItAgainAtTheNextDraw) {
    auto* item = new Probe<MyListItem>(Utf8("old"), 1, nullptr);
    list->addItem(item);
    RecordingBuffer first;
    item->draw(first, row, 1.0f, nullptr);
    // Setting the text only drops the cached parse; the escaped bracket and the line feed are
    // handled at the next draw.
    item->setText(Utf8("\\[PLAYER-1]Bob\nline"));
    // Valid turns false at once, before any draw, so a stale parse can never be drawn with the new
    // text.
    EXPECT_FALSE(item->Valid());
    RecordingBuffer second;
    item->draw(second, row, 1.0f, nullptr);
    EXPECT_TRUE(item->Valid());
    // The escape leaves "[PLAYER-1]Bob" as one component, and the line feed starts a second line
    // holding "line".
    EXPECT_EQ(Texts(item->Rendered()), "[PLAYER-1]Bob+line");
    EXPECT_EQ(item->Rendered().getLineCount(), 2u);
    // The second line is drawn one line lower.
    EXPECT_GT(second.batches.back().top, second.batches.front().top + gui.Font()->getFontHeight() / 2);
}

TEST_F(ListItems, RowDrawsIconThenSelectionBrushThenText) {
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(icon, brush);
    struct Case {
        bool showIcon;
        bool selected;
        bool font;
        std::vector<std::string> drawn;
    } cases[] = {
        {true, true, true, {"icon", "brush", "text"}},
        {true, false, true, {"icon", "text"}},
        {false, true, true, {"brush", "text"}},
        {false, false, true, {"text"}},
        {true, true, false, {"icon", "brush"}},  // no font: pictures only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.showIcon << c.selected << c.font);
        // Items here live on the stack, so auto-delete is switched off and the list never owns or
        // frees them.
        MyListItem item(Utf8("row"), 0, nullptr, c.showIcon);
        item.setAutoDeleted(false);
        // Without an owner window the item finds no font and draws no text; the last case relies
        // on this.
        if (c.font) item.setOwnerWindow(list);  // an item outside a list has no font
        item.setSelected(c.selected);
        RecordingBuffer buffer;
        // An alpha of 0.5 is passed so the colour check below can see it multiplied into the
        // pictures' colours.
        item.draw(buffer, row, 0.5f, nullptr);
        EXPECT_EQ(Kinds(buffer), c.drawn);
        // The pictures take the selection colours with the alpha applied.
        for (const auto& b : buffer.batches) {
            if (b.texture == icon || b.texture == brush) {
                EXPECT_NEAR(b.colour.getAlpha(), 0.5f, 0.01f);
                // Only the blue channel is compared, enough to show the selection colours are used
                // while alpha is scaled.
                EXPECT_NEAR(b.colour.getBlue(), item.getSelectionColours().d_top_left.getBlue(), 0.01f);
            }
        }
    }
}

TEST_F(ListItems, IconImageCanBeChosenAndAnUnknownOneDrawsNone) {
    MyListItem item(Utf8("x"), 0, nullptr, true);
    EXPECT_EQ(item.IconImage(), &CEGUI::ImageManager::getSingleton().get("guide/highlight"));
    // Set and image names are joined as "set/image" and looked up in CEGUI's image manager.
    item.SetIconImage("TaharezLook", "MouseArrow");
    EXPECT_EQ(item.IconImage(), &CEGUI::ImageManager::getSingleton().get("TaharezLook/MouseArrow"));
    item.SetIconImage("NoSuchSet", "x");
    // An unknown set leaves no icon at all instead of keeping the previous one.
    EXPECT_EQ(item.IconImage(), nullptr);
    item.setSelected(true);
    RecordingBuffer buffer;
    item.draw(buffer, row, 1.0f, nullptr);
    // Only the brush is drawn: the icon is null, and with no owner window there is no font for
    // text.
    EXPECT_EQ(Kinds(buffer), std::vector<std::string>{"brush"});
}

TEST_F(ListItems, ListsDrawAndFreeTheirItems) {
    for (int i = 0; i < 20; ++i)
        list->addItem(new MyListItem(Utf8("[房间" + std::to_string(i) + "]"), i, nullptr, i % 2));
    list->getListboxItemFromIndex(3)->setSelected(true);
    CEGUI::System::getSingleton().renderAllGUIContexts();
    // The list frees auto-deleted items here; nothing else deletes them.
    list->resetList();  // frees the items: the sanitizer build checks for leaks
    EXPECT_EQ(list->getItemCount(), 0u);
}

TEST_F(ListItems, TreeItemShowsTagsAsTextAndReparsesAfterAChange) {
    auto* tree = static_cast<CEGUI::Tree*>(
        CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/Tree", "Friends"));
    tree->setArea(CEGUI::URect(CEGUI::UDim(0, 300), CEGUI::UDim(0, 0), CEGUI::UDim(0, 600),
                               CEGUI::UDim(0, 300)));
    gui.Root()->addChild(tree);
    // Group with id -1 and a friend item with id 1001; each tree item is auto-deleted along with
    // its tree.
    auto* group = new Probe<MyTreeItem>(Utf8("[c='7F']好友"), -1, nullptr);
    auto* friendItem = new Probe<MyTreeItem>(Utf8("Bob[w='x']"), 1001, nullptr);
    tree->addItem(group);
    group->addItem(friendItem);
    // The font is set directly because the width check below needs it to measure the text.
    group->setFont(gui.Font());
    EXPECT_EQ(group->getSelectionBrushImage(),
              &CEGUI::ImageManager::getSingleton().get("TaharezLook/MultiListSelectionBrush"));
    EXPECT_TRUE(group->isAutoDeleted());

    EXPECT_FLOAT_EQ(group->getPixelSize().d_width,
                    gui.Font()->getTextExtent(Utf8("[c='7F']好友")));
    EXPECT_EQ(Texts(group->Rendered()), "[c='7F']+好友");
    // As with list items, the escape is resolved but the text is only parsed again at the next
    // draw.
    group->setText(Utf8("分组\\[1]"));
    EXPECT_FALSE(group->Valid());
    RecordingBuffer buffer;
    group->draw(buffer, row, 1.0f, nullptr);
    // The whole text, escaped bracket included, comes out as one component.
    EXPECT_EQ(Texts(group->Rendered()), "分组[1]");
    CEGUI::System::getSingleton().renderAllGUIContexts();
}

}  // namespace
