// The list and tree items every list window fills its CEGUI lists, combo boxes and trees
// with. Their text goes through the program's own parser with tags off, so user texts
// (names, chat lines, room titles) show exactly as written, brackets included; only "\["
// and line feeds act. Both use the TaharezLook "MultiListSelectionBrush" as selection brush.
//
// Main thread only.
#pragma once
#include <CEGUI/widgets/ListboxTextItem.h>
#include <CEGUI/widgets/TreeItem.h>

#include <cstdint>

class MyListItem : public CEGUI::ListboxTextItem {
public:
    // Not disabled, deleted by its list. With showIcon the icon picture (by default image
    // "highlight" of the image set "guide") is drawn behind the row.
    MyListItem(const CEGUI::String& text, uint32_t itemId = 0, void* itemData = nullptr,
               bool showIcon = false);
    ~MyListItem() override;

    // An unknown image leaves the item without an icon.
    void SetIconImage(const CEGUI::String& imageset, const CEGUI::String& image);
    const CEGUI::Image* IconImage() const { return iconImage_; }
    bool ShowsIcon() const { return showIcon_ != 0; }
    void SetShowIcon(bool show) { showIcon_ = show ? 1 : 0; }

    // Parses the visual text with g_listItemParser from the item's font and text colours.
    void ReparseText() const;

    // Icon (when shown), selection brush, then the text lines.
    void Draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect, float alpha,
              const CEGUI::Rectf* clipper) const;
    void draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect, float alpha,
              const CEGUI::Rectf* clipper) const override {
        Draw(buffer, targetRect, alpha, clipper);
    }
    CEGUI::Sizef getPixelSize() const override;

private:
    uint8_t showIcon_;
    const CEGUI::Image* iconImage_ = nullptr;
};

class MyTreeItem : public CEGUI::TreeItem {
public:
    MyTreeItem(const CEGUI::String& text, uint32_t itemId = 0, void* itemData = nullptr,
               bool disabled = false, bool autoDelete = true);
    ~MyTreeItem() override;

    // Parses the visual text with g_treeItemParser from the item's font and text colours.
    void ReparseText() const;

    void draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect, float alpha,
              const CEGUI::Rectf* clipper) const override;
    CEGUI::Sizef getPixelSize() const override;
};
