// The list item of the replay windows' statistics lists. Unlike MyListItem its text goes
// through the tag-enabled parser, so a row can give its columns a minimum width
// ("[spl='45.0']") while "\[" still shows a bracket as text. Deleted by its list.
// Main thread only.
#pragma once
#include <CEGUI/widgets/ListboxTextItem.h>

#include <cstdint>

class MyListItemTag : public CEGUI::ListboxTextItem {
public:
    MyListItemTag(const CEGUI::String& text, uint32_t itemId = 0, void* itemData = nullptr);
    ~MyListItemTag() override;

    // Parses the visual text with g_tagTextParser from the item's font and text colours.
    void ReparseText() const;

    CEGUI::Sizef getPixelSize() const override;
    void draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect, float alpha,
              const CEGUI::Rectf* clipper) const override;
    // The parsed rows, for the tests and the lists' column maths.
    const CEGUI::RenderedString& Rendered() const;
};
