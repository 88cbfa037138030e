// The program's rich-text markup parser: CEGUI text -> rendered string.
//
// Short tags in square brackets ("[c='7F']", "[spl='45.0']", "[i='set:X image:Y']") are
// interpreted only by instances built with tags enabled; the others show every bracketed
// text as written, so names, chat lines and titles are never reinterpreted. In both cases
// "\[" is an escaped bracket and a line feed starts a new line.
//
// Each parse starts from the reset state, so tags never leak from one text to the next.
// Main thread only (CEGUI parses while it lays out or draws text).
#pragma once
#include <CEGUI/ColourRect.h>
#include <CEGUI/Rect.h>
#include <CEGUI/RenderedString.h>
#include <CEGUI/RenderedStringParser.h>
#include <CEGUI/Size.h>
#include <CEGUI/String.h>
#include <CEGUI/falagard/Enums.h>

#include <map>

class MyRenderedStringParser : public CEGUI::RenderedStringParser {
public:
    // Tag names. "f" and "w" are reserved and have no handler; "ta", "ba", "ca" and "sa"
    // are the values of "va".
    static const char* const kColourTag;          // "c"
    static const char* const kResetColourTag;     // "rc"
    static const char* const kFontTag;            // "f"
    static const char* const kImageTag;           // "i"
    static const char* const kWindowTag;          // "w"
    static const char* const kVertAlignmentTag;   // "va"
    static const char* const kPaddingTag;         // "p"
    static const char* const kTopPaddingTag;      // "tp"
    static const char* const kBottomPaddingTag;   // "bp"
    static const char* const kLeftPaddingTag;     // "lp"
    static const char* const kRightPaddingTag;    // "rp"
    static const char* const kAspectLockTag;      // "al"
    static const char* const kImageSizeTag;       // "is"
    static const char* const kImageWidthTag;      // "iw"
    static const char* const kImageHeightTag;     // "ih"
    static const char* const kMinWidthTag;        // "spl"
    static const char* const kTopAligned;         // "ta"
    static const char* const kBottomAligned;      // "ba"
    static const char* const kCentreAligned;      // "ca"
    static const char* const kStretchAligned;     // "sa"

    explicit MyRenderedStringParser(bool tagsEnabled);
    virtual ~MyRenderedStringParser();

    // initialFont and initialColours may be null (no font; opaque white).
    CEGUI::RenderedString Parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                const CEGUI::ColourRect* initialColours);
    CEGUI::RenderedString parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                const CEGUI::ColourRect* initialColours) override {
        return Parse(input, initialFont, initialColours);
    }

    bool TagsEnabled() const { return tagsEnabled_; }

protected:
    // Text components for each non-empty line of `text`, a line break after each line feed.
    virtual void AppendText(CEGUI::RenderedString& rs, const CEGUI::String& text) const;
    // `control` is what stood between the brackets.
    virtual void ProcessTag(CEGUI::RenderedString& rs, const CEGUI::String& control);
    virtual void ResetState();

private:
    using TagHandler = void (MyRenderedStringParser::*)(CEGUI::RenderedString&,
                                                        const CEGUI::String&);
    void RegisterHandlers();

    void HandleColour(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleResetColour(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleImage(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleVertAlignment(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandlePadding(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleTopPadding(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleBottomPadding(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleLeftPadding(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleRightPadding(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleAspectLock(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleImageSize(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleImageWidth(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleImageHeight(CEGUI::RenderedString& rs, const CEGUI::String& value);
    void HandleMinWidth(CEGUI::RenderedString& rs, const CEGUI::String& value);

    CEGUI::String initialFontName_;
    CEGUI::ColourRect initialColours_;
    CEGUI::Rectf padding_;
    CEGUI::ColourRect colours_;
    CEGUI::String fontName_;
    CEGUI::VerticalFormatting vertAlignment_ = CEGUI::VF_BOTTOM_ALIGNED;
    CEGUI::Sizef imageSize_;
    bool aspectLock_ = false;
    float minWidth_ = 0.0f;
    bool handlersRegistered_ = false;
    const bool tagsEnabled_;
    std::map<CEGUI::String, TagHandler> handlers_;
};

// CEGUI's default custom parser for every window (tags off).
extern MyRenderedStringParser g_textParser;
// The parsers of MyListItem and MyTreeItem (tags off).
extern MyRenderedStringParser g_listItemParser;
extern MyRenderedStringParser g_treeItemParser;
// The parser of the replay windows' statistics rows (tags on), which they call
// g_tagTextParser.
extern MyRenderedStringParser g_tagItemParser;
extern MyRenderedStringParser& g_tagTextParser;

// Makes g_textParser CEGUI's default custom rendered-string parser (once the system exists),
// masked edit boxes excepted (GuardMaskedEditBoxes).
void InstallDefaultTextParser();
