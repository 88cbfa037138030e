#include "ui/game/MyListItemTag.h"

#include <CEGUI/ImageManager.h>

#include "shell/MyRenderedStringParser.h"

// CEGUI parses an item's text through a function that cannot be overridden: every path
// that reads the rendered string parses with our parser first, so CEGUI finds it valid.

MyListItemTag::MyListItemTag(const CEGUI::String& text, uint32_t itemId, void* itemData)
    : CEGUI::ListboxTextItem(text, itemId, itemData, false, true) {
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    const CEGUI::String brush = "TaharezLook/MultiListSelectionBrush";
    setSelectionBrushImage(images.isDefined(brush) ? &images.get(brush) : nullptr);
}

MyListItemTag::~MyListItemTag() = default;

void MyListItemTag::ReparseText() const {
    d_renderedString = g_tagTextParser.Parse(getTextVisual(), getFont(), &d_textCols);
    d_renderedStringValid = true;
}

CEGUI::Sizef MyListItemTag::getPixelSize() const {
    if (!d_renderedStringValid) ReparseText();
    return CEGUI::ListboxTextItem::getPixelSize();
}

void MyListItemTag::draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect, float alpha,
                         const CEGUI::Rectf* clipper) const {
    if (!d_renderedStringValid) ReparseText();
    CEGUI::ListboxTextItem::draw(buffer, targetRect, alpha, clipper);
}

const CEGUI::RenderedString& MyListItemTag::Rendered() const {
    if (!d_renderedStringValid) ReparseText();
    return d_renderedString;
}
