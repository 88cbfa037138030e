#include "shell/MaskedText.h"

#include <CEGUI/GlobalEventSet.h>
#include <CEGUI/RenderedString.h>
#include <CEGUI/RenderedStringParser.h>
#include <CEGUI/RenderedStringTextComponent.h>
#include <CEGUI/System.h>
#include <CEGUI/widgets/Editbox.h>
#include <string.h>

#include <cstring>

namespace {

// A masked box's text parsed as its mask: one character for each of the text's, so that
// sizes taken from the rendered form stay those of what the box shows.
class MaskParser final : public CEGUI::RenderedStringParser {
public:
    CEGUI::RenderedString parse(const CEGUI::String& input, const CEGUI::Font* font,
                                const CEGUI::ColourRect* colours) override {
        CEGUI::RenderedString rendered;
        if (input.empty()) return rendered;
        CEGUI::RenderedStringTextComponent mask(CEGUI::String(input.length(), CEGUI::utf32('*')), font);
        if (colours) mask.setColours(*colours);
        rendered.appendComponent(mask);
        return rendered;
    }
};

MaskParser g_maskParser;  // never destroyed before the windows that use it (static, no virtual destructor)
// Disconnected when the system, and with it the global event set, goes: a later system is
// guarded again.
CEGUI::Event::Connection g_maskChanged, g_destroyed;

CEGUI::Editbox* EditboxOf(const CEGUI::EventArgs& args) {
    return dynamic_cast<CEGUI::Editbox*>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
}

// A box parses its text with its own parser only while text parsing is on (an edit box has
// it off, and then CEGUI's plain parser copies the text): it is on while the box is masked.
const CEGUI::String kParsingBeforeMask = "TextParsingBeforeMask";

bool OnMaskChanged(const CEGUI::EventArgs& args) {
    CEGUI::Editbox* box = EditboxOf(args);
    if (!box) return false;
    if (box->isTextMasked()) {
        if (box->getCustomRenderedStringParser() == &g_maskParser) return false;
        box->setUserString(kParsingBeforeMask, box->isTextParsingEnabled() ? "1" : "0");
        box->setCustomRenderedStringParser(&g_maskParser);  // parsed again before the next draw
        box->setTextParsingEnabled(true);
    } else if (box->getCustomRenderedStringParser() == &g_maskParser) {
        box->setCustomRenderedStringParser(nullptr);
        box->setTextParsingEnabled(box->getUserString(kParsingBeforeMask) == "1");
    }
    return false;
}

bool OnDestructionStarted(const CEGUI::EventArgs& args) {
    CEGUI::Editbox* box = EditboxOf(args);
    if (box && box->isTextMasked())
        WipeCeguiString(const_cast<CEGUI::String&>(box->getText()));  // the window's own text, going now
    return false;
}

}  // namespace

void GuardMaskedEditBoxes() {
    if (!CEGUI::System::getSingletonPtr() || (g_maskChanged.isValid() && g_maskChanged->connected())) return;
    CEGUI::GlobalEventSet& events = CEGUI::GlobalEventSet::getSingleton();
    g_maskChanged =
        events.subscribeEvent(CEGUI::Editbox::EventNamespace + "/" + CEGUI::Editbox::EventMaskedRenderingModeChanged,
                              CEGUI::Event::Subscriber(&OnMaskChanged));
    g_destroyed = events.subscribeEvent(CEGUI::Window::EventNamespace + "/" + CEGUI::Window::EventDestructionStarted,
                                        CEGUI::Event::Subscriber(&OnDestructionStarted));
}

void WipeCeguiString(CEGUI::String& text) {
    // The UTF-8 form is rebuilt from characters of the same encoded lengths, so into the
    // same buffer, and then cleared there.
    for (size_t i = 0; i < text.length(); ++i) {
        const CEGUI::utf32 c = text[i];
        text[i] = c < 0x80 ? 0x20 : c < 0x800 ? 0x80 : c < 0x10000 ? 0x800 : 0x10000;
    }
    char* utf8 = const_cast<char*>(text.c_str());
    explicit_bzero(utf8, std::strlen(utf8));
    // The whole buffer: a longer text before this one, or the characters a shorter text
    // or a deletion cut off, stay past the end otherwise.
    explicit_bzero(text.ptr(), (text.capacity() + 1) * sizeof(CEGUI::utf32));
}

std::u16string PasswordUnits(const CEGUI::String& text) {
    size_t units = 0;
    for (size_t i = 0; i < text.length(); ++i) units += text[i] > 0xFFFF ? 2 : 1;
    std::u16string out(units, u'\0');
    size_t k = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        const uint32_t c = text[i];
        if (c > 0xFFFF) {
            out[k++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            out[k++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[k++] = char16_t(c);
        }
    }
    return out;
}
