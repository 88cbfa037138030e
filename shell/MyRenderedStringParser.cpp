/*
 * Implements the markup parser declared in the header, along with its shared instances. Parse
 * walks the input and collects plain text in a buffer. At each bracketed control it flushes that
 * buffer through AppendText, then hands the control to ProcessTag, which either calls a Handle*
 * member found in handlers_ or emits the brackets back as text. The handlers only change the
 * parser's running state (colour, padding, alignment, image size, aspect lock, minimum width),
 * which AppendText and HandleImage apply to every component they create; HandleImage is the only
 * handler that emits a component.
 */
#include "shell/MyRenderedStringParser.h"

#include <CEGUI/Font.h>
#include <CEGUI/FontManager.h>
#include <CEGUI/ImageManager.h>
#include <CEGUI/Logger.h>
#include <CEGUI/PropertyHelper.h>
#include <CEGUI/RenderedStringImageComponent.h>
#include <CEGUI/RenderedStringTextComponent.h>
#include <CEGUI/System.h>

#include <cstdio>

#include "shell/MaskedText.h"
#include "shell/WindowPath.h"

// Names and values taken from SplitTag are compared with these keywords exactly and
// case-sensitively, through the handler map or through == in HandleVertAlignment.
const char* const MyRenderedStringParser::kColourTag = "c";
const char* const MyRenderedStringParser::kResetColourTag = "rc";
const char* const MyRenderedStringParser::kFontTag = "f";
const char* const MyRenderedStringParser::kImageTag = "i";
const char* const MyRenderedStringParser::kWindowTag = "w";
const char* const MyRenderedStringParser::kVertAlignmentTag = "va";
const char* const MyRenderedStringParser::kPaddingTag = "p";
const char* const MyRenderedStringParser::kTopPaddingTag = "tp";
const char* const MyRenderedStringParser::kBottomPaddingTag = "bp";
const char* const MyRenderedStringParser::kLeftPaddingTag = "lp";
const char* const MyRenderedStringParser::kRightPaddingTag = "rp";
const char* const MyRenderedStringParser::kAspectLockTag = "al";
const char* const MyRenderedStringParser::kImageSizeTag = "is";
const char* const MyRenderedStringParser::kImageWidthTag = "iw";
const char* const MyRenderedStringParser::kImageHeightTag = "ih";
const char* const MyRenderedStringParser::kMinWidthTag = "spl";
const char* const MyRenderedStringParser::kTopAligned = "ta";
const char* const MyRenderedStringParser::kBottomAligned = "ba";
const char* const MyRenderedStringParser::kCentreAligned = "ca";
const char* const MyRenderedStringParser::kStretchAligned = "sa";

// Three instances run with tags off and keep an empty handler map. g_tagTextParser is a second
// name for g_tagItemParser, not a separate parser, so both names share one state and one handler
// map.
MyRenderedStringParser g_textParser(false);
MyRenderedStringParser g_listItemParser(false);
MyRenderedStringParser g_treeItemParser(false);
MyRenderedStringParser g_tagItemParser(true);
MyRenderedStringParser& g_tagTextParser = g_tagItemParser;

// Without a CEGUI system nothing is installed, but GuardMaskedEditBoxes still runs.
void InstallDefaultTextParser() {
    if (CEGUI::System* system = CEGUI::System::getSingletonPtr())
        system->setDefaultCustomRenderedStringParser(&g_textParser);
    GuardMaskedEditBoxes();  // masked boxes parse their mask, not their text
}

namespace {

// Longest name or value that SplitTag keeps. For a 200-character name it keeps the first 127,
// finds no '=' at the cut, and returns an empty value.
constexpr size_t kMaxTagField = 127;

// Counts the space and the control characters 9 to 13 (tab through carriage return) as blanks.
bool IsSpace(CEGUI::utf32 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void SkipSpaces(const CEGUI::String& s, size_t& i) {
    while (i < s.length() && IsSpace(s[i])) ++i;
}

// The control text read as: spaces, NAME (up to a blank or "="), spaces, "=", spaces, and
// 'VALUE'. A missing or unquoted value reads as empty; a missing closing quote ends the
// value at the end of the text. Both parts are cut to 127 characters.
void SplitTag(const CEGUI::String& control, CEGUI::String& name, CEGUI::String& value) {
    size_t i = 0;
    SkipSpaces(control, i);
    const size_t nameStart = i;
    // The name stops only at a plain space or '=', not at a tab, so "c\t='7F'" yields the name
    // "c\t", which matches no handler.
    while (i < control.length() && control[i] != ' ' && control[i] != '=' &&
           i - nameStart < kMaxTagField)
        ++i;
    name = control.substr(nameStart, i - nameStart);
    value.clear();
    SkipSpaces(control, i);
    if (i >= control.length() || control[i] != '=') return;
    ++i;
    SkipSpaces(control, i);
    // An unquoted value such as c=7F returns here with the value still empty, so the handler
    // receives an empty string.
    if (i >= control.length() || control[i] != '\'') return;
    const size_t valueStart = ++i;
    while (i < control.length() && control[i] != '\'' && i - valueStart < kMaxTagField) ++i;
    value = control.substr(valueStart, i - valueStart);
}

}  // namespace

// Opaque white is both the starting colour and the reset colour. ResetState copies it into
// colours_, so a parser is usable before its first Parse.
MyRenderedStringParser::MyRenderedStringParser(bool tagsEnabled)
    : initialColours_(CEGUI::Colour(0xFFFFFFFF)), tagsEnabled_(tagsEnabled) {
    ResetState();
}

MyRenderedStringParser::~MyRenderedStringParser() = default;

void MyRenderedStringParser::RegisterHandlers() {
    handlers_[kColourTag] = &MyRenderedStringParser::HandleColour;
    handlers_[kResetColourTag] = &MyRenderedStringParser::HandleResetColour;
    handlers_[kImageTag] = &MyRenderedStringParser::HandleImage;
    handlers_[kVertAlignmentTag] = &MyRenderedStringParser::HandleVertAlignment;
    handlers_[kPaddingTag] = &MyRenderedStringParser::HandlePadding;
    handlers_[kTopPaddingTag] = &MyRenderedStringParser::HandleTopPadding;
    handlers_[kBottomPaddingTag] = &MyRenderedStringParser::HandleBottomPadding;
    handlers_[kLeftPaddingTag] = &MyRenderedStringParser::HandleLeftPadding;
    handlers_[kRightPaddingTag] = &MyRenderedStringParser::HandleRightPadding;
    handlers_[kAspectLockTag] = &MyRenderedStringParser::HandleAspectLock;
    handlers_[kImageSizeTag] = &MyRenderedStringParser::HandleImageSize;
    handlers_[kImageWidthTag] = &MyRenderedStringParser::HandleImageWidth;
    handlers_[kImageHeightTag] = &MyRenderedStringParser::HandleImageHeight;
    handlers_[kMinWidthTag] = &MyRenderedStringParser::HandleMinWidth;
}

void MyRenderedStringParser::ResetState() {
    padding_ = CEGUI::Rectf(0, 0, 0, 0);
    colours_ = initialColours_;
    fontName_ = initialFontName_;
    imageSize_ = CEGUI::Sizef(0, 0);
    vertAlignment_ = CEGUI::VF_BOTTOM_ALIGNED;
    aspectLock_ = false;
    minWidth_ = 0.0f;
}

CEGUI::RenderedString MyRenderedStringParser::Parse(const CEGUI::String& input,
                                                    const CEGUI::Font* initialFont,
                                                    const CEGUI::ColourRect* initialColours) {
    // Handlers are registered lazily, once per instance, on the first Parse. With tags off the map
    // stays empty, so ProcessTag prints every bracketed control back as text.
    if (!handlersRegistered_) {
        handlers_.clear();
        if (tagsEnabled_) RegisterHandlers();
        handlersRegistered_ = true;
    }
    // State is reset on every call and then overridden by the caller's font and colours, so a
    // colour tag in one text never colours the next.
    ResetState();
    if (initialFont) fontName_ = initialFont->getName();
    if (initialColours) colours_ = *initialColours;

    CEGUI::RenderedString rs;
    CEGUI::String pending;
    const size_t end = input.length();
    size_t p = 0;
    while (p < end) {
        const size_t open = input.find('[', p);
        if (open == CEGUI::String::npos) {
            pending += input.substr(p);
            break;
        }
        // A backslash right before '[' is dropped and the bracket is kept as text. For "a\[b]"
        // scanning resumes after the '[', finds no further '[', and so yields the plain text
        // "a[b]".
        if (open != p && input[open - 1] == '\\') {
            pending += input.substr(p, open - 1 - p);
            pending += '[';
            p = open + 1;
            continue;
        }
        pending += input.substr(p, open - p);
        // An opening bracket with no closing one makes the rest of the input literal text, bracket
        // included.
        const size_t close = input.find(']', open);
        if (close == CEGUI::String::npos) {
            pending += input.substr(open);
            break;
        }
        // Text before a tag is flushed with the state in force before the tag, so a tag only
        // affects what follows it.
        AppendText(rs, pending);
        pending.clear();
        p = close + 1;
        ProcessTag(rs, input.substr(open + 1, close - open - 1));
    }
    AppendText(rs, pending);
    return rs;
}

void MyRenderedStringParser::AppendText(CEGUI::RenderedString& rs,
                                        const CEGUI::String& text) const {
    // A font name that is no longer defined would make CEGUI throw; draw with none instead.
    const bool fontKnown =
        !fontName_.empty() && CEGUI::FontManager::getSingleton().isDefined(fontName_);
    // Splits at each line feed. A piece is emitted only when it is non-empty, but a break is
    // appended for every line feed, so "a\n\nb" yields a, break, break, b.
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        const size_t len = lf == CEGUI::String::npos ? CEGUI::String::npos : lf - start;
        const CEGUI::String piece = text.substr(start, len);
        if (!piece.empty()) {
            CEGUI::RenderedStringTextComponent c(piece, fontKnown ? fontName_ : CEGUI::String());
            c.setPadding(padding_);
            c.setColours(colours_);
            c.setVerticalFormatting(vertAlignment_);
            c.setAspectLock(aspectLock_);
            // With a minimum width set, a narrower piece is widened through its right padding,
            // which becomes the left padding plus the shortfall. For example, minimum 45, measured
            // 30 and left padding 2 give right padding 17; a piece at least that wide keeps
            // padding_ as it is.
            if (minWidth_ > 0.0f) {
                const float width = c.getPixelSize(nullptr).d_width;
                if (minWidth_ > width) {
                    CEGUI::Rectf padded = padding_;
                    padded.d_max.d_x = padding_.d_min.d_x + (minWidth_ - width);
                    c.setPadding(padded);
                }
            }
            rs.appendComponent(c);
        }
        if (lf == CEGUI::String::npos) break;
        rs.appendLineBreak();
        start = lf + 1;
    }
}

void MyRenderedStringParser::ProcessTag(CEGUI::RenderedString& rs,
                                        const CEGUI::String& control) {
    // Only a control containing '=' can be a tag. Controls such as "[b]", unknown names such as
    // "f" or "w", and any tag on a parser with tags off are re-emitted with their brackets in the
    // current style.
    if (control.find('=') != CEGUI::String::npos) {
        CEGUI::String name, value;
        SplitTag(control, name, value);
        const auto handler = handlers_.find(name);
        if (handler != handlers_.end()) {
            (this->*handler->second)(rs, value);
            return;
        }
    }
    AppendText(rs, "[" + control + "]");
}

// The value is read as eight hexadecimal digits, as CEGUI reads colours; only its low
// seven bits count: 2 bits of red, 3 of green, 2 of blue, each the top bits of its channel.
void MyRenderedStringParser::HandleColour(CEGUI::RenderedString&, const CEGUI::String& value) {
    // If sscanf reads nothing, v keeps this preset value, whose low seven bits are zero, and the
    // result is opaque black.
    unsigned int v = 0xFF000000u;
    std::sscanf(value.c_str(), " %8X", &v);
    v &= 0x7F;
    // Each field is shifted to the top of its channel byte. For example, 0x7F gives red 0xC0,
    // green 0xE0 and blue 0xC0, that is 0xFFC0E0C0.
    const CEGUI::argb_t argb = 0xFF000000u | ((v & 0x60u) << 17) | ((v & 0x1Cu) << 11) |
                               ((v & 0x03u) << 6);
    // The same colour goes to all four corners, replacing any gradient that came from the caller's
    // ColourRect.
    colours_ = CEGUI::ColourRect(CEGUI::Colour(argb));
}

void MyRenderedStringParser::HandleResetColour(CEGUI::RenderedString&, const CEGUI::String&) {
    // Returns to the constructor's white, not to the colours passed to Parse.
    colours_ = initialColours_;
}

// Emits an image component at once, styled with the current state. If the converted name is not
// defined, the component carries no image but still gets its size from imageSize_.
void MyRenderedStringParser::HandleImage(CEGUI::RenderedString& rs, const CEGUI::String& value) {
    const CEGUI::String name = ConvertImageRef(value);
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    CEGUI::RenderedStringImageComponent c;
    c.setImage(images.isDefined(name) ? &images.get(name) : nullptr);
    c.setPadding(padding_);
    c.setColours(colours_);
    c.setVerticalFormatting(vertAlignment_);
    c.setSize(imageSize_);
    c.setAspectLock(aspectLock_);
    rs.appendComponent(c);
}

void MyRenderedStringParser::HandleVertAlignment(CEGUI::RenderedString&,
                                                 const CEGUI::String& value) {
    // Values are compared exactly. An unknown value leaves the previous alignment in place, and it
    // is logged only when a CEGUI logger exists.
    if (value == kTopAligned)
        vertAlignment_ = CEGUI::VF_TOP_ALIGNED;
    else if (value == kBottomAligned)
        vertAlignment_ = CEGUI::VF_BOTTOM_ALIGNED;
    else if (value == kCentreAligned)
        vertAlignment_ = CEGUI::VF_CENTRE_ALIGNED;
    else if (value == kStretchAligned)
        vertAlignment_ = CEGUI::VF_STRETCHED;
    else if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr())
        log->logEvent(
            "MyRenderedStringParser::handleVertAlignment: unknown vertical alignment '" +
            value + "'.  Ignoring!");
}

void MyRenderedStringParser::HandlePadding(CEGUI::RenderedString&, const CEGUI::String& value) {
    // Replaces all four edges at once. The tp, bp, lp and rp tags below change one edge each and
    // leave the rest, so [p=...] followed by [lp=...] combines the two.
    padding_ = CEGUI::PropertyHelper<CEGUI::Rectf>::fromString(value);
}

void MyRenderedStringParser::HandleTopPadding(CEGUI::RenderedString&,
                                              const CEGUI::String& value) {
    padding_.d_min.d_y = CEGUI::PropertyHelper<float>::fromString(value);
}

void MyRenderedStringParser::HandleBottomPadding(CEGUI::RenderedString&,
                                                 const CEGUI::String& value) {
    padding_.d_max.d_y = CEGUI::PropertyHelper<float>::fromString(value);
}

void MyRenderedStringParser::HandleLeftPadding(CEGUI::RenderedString&,
                                               const CEGUI::String& value) {
    padding_.d_min.d_x = CEGUI::PropertyHelper<float>::fromString(value);
}

void MyRenderedStringParser::HandleRightPadding(CEGUI::RenderedString&,
                                                const CEGUI::String& value) {
    padding_.d_max.d_x = CEGUI::PropertyHelper<float>::fromString(value);
}

void MyRenderedStringParser::HandleAspectLock(CEGUI::RenderedString&,
                                              const CEGUI::String& value) {
    aspectLock_ = CEGUI::PropertyHelper<bool>::fromString(value);
}

void MyRenderedStringParser::HandleImageSize(CEGUI::RenderedString&,
                                             const CEGUI::String& value) {
    // The iw and ih tags below adjust one dimension of this size, which only affects images
    // emitted later, not text.
    imageSize_ = CEGUI::PropertyHelper<CEGUI::Sizef>::fromString(value);
}

void MyRenderedStringParser::HandleImageWidth(CEGUI::RenderedString&,
                                              const CEGUI::String& value) {
    imageSize_.d_width = CEGUI::PropertyHelper<float>::fromString(value);
}

void MyRenderedStringParser::HandleImageHeight(CEGUI::RenderedString&,
                                               const CEGUI::String& value) {
    imageSize_.d_height = CEGUI::PropertyHelper<float>::fromString(value);
}

void MyRenderedStringParser::HandleMinWidth(CEGUI::RenderedString&,
                                            const CEGUI::String& value) {
    // AppendText reads this for each later text piece; a value of 0 or less turns the widening
    // off.
    minWidth_ = CEGUI::PropertyHelper<float>::fromString(value);
}
