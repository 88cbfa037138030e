/*
 * List and tree items whose text is parsed by the program's parsers instead of CEGUI's. Each size
 * and draw path calls ReparseText while the cached rendered string is invalid. ReparseText stores
 * the result and marks it valid, so the base classes use it as is. MyListItem also draws its own
 * row: the optional icon, the selection brush, then each parsed line.
 */
#include "shell/ListItems.h"

#include <CEGUI/Font.h>
#include <CEGUI/Image.h>
#include <CEGUI/ImageManager.h>

#include <cmath>

#include "shell/MyRenderedStringParser.h"

// CEGUI's items parse through a function of their own that cannot be overridden; every path
// that reads the rendered string (size and draw) parses with our parser first, so CEGUI
// finds it valid and never parses with its own.

namespace {

const CEGUI::Image* LookUpImage(const CEGUI::String& name) {
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    // Checks isDefined first, so an unknown name yields null rather than an exception from get.
    return images.isDefined(name) ? &images.get(name) : nullptr;
}

const char* const kSelectionBrush = "TaharezLook/MultiListSelectionBrush";

}  // namespace

MyListItem::MyListItem(const CEGUI::String& text, uint32_t itemId, void* itemData, bool showIcon)
    : CEGUI::ListboxTextItem(text, itemId, itemData, false, true), showIcon_(showIcon ? 1 : 0) {
    setSelectionBrushImage(LookUpImage(kSelectionBrush));
    // The default icon stays null, and so is not drawn, when the "guide" image set is not loaded.
    iconImage_ = LookUpImage("guide/highlight");
}

MyListItem::~MyListItem() = default;

void MyListItem::SetIconImage(const CEGUI::String& imageset, const CEGUI::String& image) {
    iconImage_ = LookUpImage(imageset + "/" + image);
}

void MyListItem::ReparseText() const {
    // Writes the base's cache fields from a const method, so getPixelSize and draw can refresh the
    // cache.
    d_renderedString = g_listItemParser.Parse(getTextVisual(), getFont(), &d_textCols);
    d_renderedStringValid = true;
}

CEGUI::Sizef MyListItem::getPixelSize() const {
    if (!d_renderedStringValid) ReparseText();
    return CEGUI::ListboxTextItem::getPixelSize();
}

void MyListItem::Draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect,
                      float alpha, const CEGUI::Rectf* clipper) const {
    // The icon and the brush share the selection colours, modulated by alpha.
    const CEGUI::ColourRect colours = getModulateAlphaColourRect(d_selectCols, alpha);
    if (showIcon_ && iconImage_) iconImage_->render(buffer, targetRect, clipper, colours);
    if (d_selected && d_selectBrush) d_selectBrush->render(buffer, targetRect, clipper, colours);

    const CEGUI::Font* font = getFont();
    if (!font) return;
    CEGUI::Vector2f position(targetRect.getPosition());
    // Centres the glyphs within the line: a spacing of 20 and a height of 16 move the text down by
    // 2 pixels.
    position.d_y += std::round((font->getLineSpacing() - font->getFontHeight()) / 2.0f);
    if (!d_renderedStringValid) ReparseText();
    // The text's own colours come from the parsed markup; only alpha is applied on top.
    const CEGUI::ColourRect white =
        getModulateAlphaColourRect(CEGUI::ColourRect(CEGUI::Colour(0xFFFFFFFF)), alpha);
    // Each line is drawn at the current position, then the position moves down by that line's
    // height, so multi-line texts stack.
    for (size_t line = 0; line < d_renderedString.getLineCount(); ++line) {
        d_renderedString.draw(d_owner, line, buffer, position, &white, clipper, 0.0f);
        position.d_y += d_renderedString.getPixelSize(d_owner, line).d_height;
    }
}

MyTreeItem::MyTreeItem(const CEGUI::String& text, uint32_t itemId, void* itemData,
                       bool disabled, bool autoDelete)
    : CEGUI::TreeItem(text, itemId, itemData, disabled, autoDelete) {
    setSelectionBrushImage(LookUpImage(kSelectionBrush));
}

MyTreeItem::~MyTreeItem() = default;

void MyTreeItem::ReparseText() const {
    d_renderedString = g_treeItemParser.Parse(getTextVisual(), getFont(), &d_textCols);
    d_renderedStringValid = true;
}

CEGUI::Sizef MyTreeItem::getPixelSize() const {
    if (!d_renderedStringValid) ReparseText();
    return CEGUI::TreeItem::getPixelSize();
}

void MyTreeItem::draw(CEGUI::GeometryBuffer& buffer, const CEGUI::Rectf& targetRect, float alpha,
                      const CEGUI::Rectf* clipper) const {
    // Reparsed first, so the base draw finds a valid string and never parses it with CEGUI's
    // parser.
    if (!d_renderedStringValid) ReparseText();
    CEGUI::TreeItem::draw(buffer, targetRect, alpha, clipper);
}
