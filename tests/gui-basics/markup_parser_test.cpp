// The rich-text markup parser and the shared window-path helpers, on the Null renderer.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shell/MyRenderedStringParser.h"
#include "shell/WindowPath.h"
#include "tests/support/NullGui.h"

namespace {

using testsupport::NullGuiTest;
using testsupport::Utf8;

// Reads the components and lines of a rendered string, which CEGUI keeps protected.
struct Inspect : CEGUI::RenderedString {
    // Copying is the only way here to reach CEGUI's protected component and line lists.
    explicit Inspect(const CEGUI::RenderedString& rs) : CEGUI::RenderedString(rs) {}

    size_t Count() const { return d_components.size(); }
    const CEGUI::RenderedStringComponent* At(size_t i) const { return d_components.at(i); }
    const CEGUI::RenderedStringTextComponent* Text(size_t i) const {
        return dynamic_cast<const CEGUI::RenderedStringTextComponent*>(At(i));
    }
    const CEGUI::RenderedStringImageComponent* Image(size_t i) const {
        return dynamic_cast<const CEGUI::RenderedStringImageComponent*>(At(i));
    }
    CEGUI::argb_t Colour(size_t i) const {
        // Uses the top-left corner only, so the colour of a component whose corners differ shows
        // as that corner alone.
        return Text(i)->getColours().d_top_left.getARGB();
    }

    // Components joined by "+", lines by "|"; an image shows as <image name> or <none>.
    std::string Describe() const {
        std::string out;
        for (size_t line = 0; line < d_lines.size(); ++line) {
            if (line) out += "|";
            // Each line is a pair of the index of its first component and the number of components
            // it holds.
            for (size_t k = 0; k < d_lines[line].second; ++k) {
                const size_t i = d_lines[line].first + k;
                if (k) out += "+";
                if (auto* t = Text(i)) {
                    out += t->getText().c_str();
                } else if (auto* img = Image(i)) {
                    out += img->getImage() ? "<" + std::string(img->getImage()->getName().c_str()) + ">"
                                           : std::string("<none>");
                }
            }
        }
        return out;
    }
};

Inspect Parse(MyRenderedStringParser& parser, const char* text,
              const CEGUI::Font* font = nullptr, const CEGUI::ColourRect* colours = nullptr) {
    // Input goes through Utf8 first, so non-ASCII test strings reach the parser as CEGUI strings.
    return Inspect(parser.Parse(Utf8(text), font, colours));
}

using Markup = NullGuiTest;

TEST_F(Markup, TagsOffShowEveryBracketedTextAndOnlyEscapesAndLineFeedsAct) {
    struct Case {
        const char* input;
        const char* shown;
    } cases[] = {
        {"[c='7F']abc", "[c='7F']+abc"},
        {"\\[PLAYER-1]Bob", "[PLAYER-1]Bob"},
        {"ab[cd", "ab[cd"},
        {"[zz='1']", "[zz='1']"},
        {"[abc]", "[abc]"},
        {"a]b\\c", "a]b\\c"},
        {"[spl='45.0']12", "[spl='45.0']+12"},
        {"line1\nline2", "line1|line2"},
        {"a\n\nb", "a||b"},
        {"\n", "|"},
        {"", ""},
        {"[", "["},
        {"\\[", "["},
        {"\\\\[x]", "\\[x]"},
        {"名字[队长]", "名字+[队长]"},
    };
    for (const Case& c : cases) {
        // Both tags-off parsers must give the same result; only escaped brackets and line feeds
        // act, and text in brackets may become its own component, as in "名字+[队长]".
        EXPECT_EQ(Parse(g_listItemParser, c.input).Describe(), c.shown) << c.input;
        EXPECT_EQ(Parse(g_textParser, c.input).Describe(), c.shown) << c.input;
    }
}

TEST_F(Markup, TagsOnApplyKnownTagsAndShowTheRest) {
    struct Case {
        const char* input;
        const char* shown;
    } cases[] = {
        {"[c='7F']abc", "abc"},
        {"\\[PLAYER-1]Bob", "[PLAYER-1]Bob"},
        {"ab[cd", "ab[cd"},
        {"[zz='1']", "[zz='1']"},
        {"[abc]", "[abc]"},
        {"[f='x']y", "[f='x']+y"},  // reserved names without a handler
        {"[w='x']y", "[w='x']+y"},
        {"Hits[spl='45.0']12", "Hits+12"},
        {"a[rc='']b", "a+b"},
        {"[c=]x", "x"},             // no quoted value: the handler gets an empty value
        {"[ c = '7F' ]x", "x"},     // blanks around the parts
        {"[c='7F'", "[c='7F'"},     // unterminated
        {"a\\[c='7F']b", "a[c='7F']b"},
        {"x[i='set:TaharezLook image:MouseArrow']y", "x+<TaharezLook/MouseArrow>+y"},
        {"[i='TaharezLook/MouseArrow']", "<TaharezLook/MouseArrow>"},
        {"[i='set:NoSuchSet image:x']", "<none>"},
        {"[i='']", "<none>"},
        {"a\n[c='1']\nb", "a||b"},
    };
    // Known tags are consumed; unknown names, reserved names without a handler and unterminated
    // tags stay visible as text; an image tag yields an image component even when its image cannot
    // be found.
    for (const Case& c : cases)
        EXPECT_EQ(Parse(g_tagItemParser, c.input).Describe(), c.shown) << c.input;
}

TEST_F(Markup, ColourTagTakesTheLowSevenBitsAsTwoThreeTwoBitsOfRedGreenBlue) {
    struct Case {
        const char* value;
        CEGUI::argb_t argb;
    } cases[] = {
        {"7F", 0xFFC0E0C0}, {"80", 0xFF000000}, {"60", 0xFFC00000}, {"1C", 0xFF00E000},
        {"03", 0xFF0000C0}, {"FFFFFF41", 0xFF800040}, {"zz", 0xFF000000}, {"", 0xFF000000},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("[c='") + c.value + "']x";
        Inspect rs = Parse(g_tagItemParser, text.c_str());
        ASSERT_EQ(rs.Count(), 1u) << text;
        // Worked example: 0x60 keeps low bits 1100000, red 11 gives 0xC0 and green and blue stay
        // 0; "FFFFFF41" keeps 1000001, red 10 gives 0x80, blue 01 gives 0x40. Alpha is 0xFF in
        // every case.
        EXPECT_EQ(rs.Colour(0), c.argb) << text;
    }
}

TEST_F(Markup, InitialColoursStartEachParseAndResetColourReturnsToWhite) {
    const CEGUI::ColourRect grey(CEGUI::Colour(0xFF808080));
    // The grey passed in colours the first component; [rc=''] returns to white, not to that grey.
    Inspect rs = Parse(g_tagItemParser, "a[c='03']b[rc='']c", gui.Font(), &grey);
    ASSERT_EQ(rs.Count(), 3u);
    EXPECT_EQ(rs.Colour(0), 0xFF808080u);
    EXPECT_EQ(rs.Colour(1), 0xFF0000C0u);
    EXPECT_EQ(rs.Colour(2), 0xFFFFFFFFu);
    EXPECT_EQ(rs.Text(0)->getFont(), gui.Font());

    // Nothing leaks into the next text: colour, padding, alignment and width are reset.
    Parse(g_tagItemParser, "[c='60'][p='l:1 t:2 r:3 b:4'][va='ta'][spl='99']x");
    Inspect next = Parse(g_tagItemParser, "y");
    EXPECT_EQ(next.Colour(0), 0xFFFFFFFFu);
    EXPECT_EQ(next.At(0)->getPadding(), CEGUI::Rectf(0, 0, 0, 0));
    // Bottom alignment is the value each parse starts from.
    EXPECT_EQ(next.At(0)->getVerticalFormatting(), CEGUI::VF_BOTTOM_ALIGNED);

    // Tags off: the item's colours hold for every component, bracketed ones included.
    Inspect off = Parse(g_listItemParser, "[c='7F']abc", gui.Font(), &grey);
    ASSERT_EQ(off.Count(), 2u);
    EXPECT_EQ(off.Colour(0), 0xFF808080u);
    EXPECT_EQ(off.Colour(1), 0xFF808080u);
}

TEST_F(Markup, PaddingAlignmentAndImageTags) {
    Inspect rs = Parse(g_tagItemParser,
                       "[p='l:1 t:2 r:3 b:4']a[tp='5'][bp='6'][lp='7'][rp='8'][va='ca']b"
                       "[va='sa'][al='True'][is='w:10 h:12'][iw='11']"
                       "[i='set:TaharezLook image:MouseArrow'][va='ta'][al='yes']c");
    // Four components: "a", "b", the image and "c".
    ASSERT_EQ(rs.Count(), 4u);
    EXPECT_EQ(rs.At(0)->getPadding(), CEGUI::Rectf(1, 2, 3, 4));
    EXPECT_EQ(rs.At(0)->getVerticalFormatting(), CEGUI::VF_BOTTOM_ALIGNED);
    // The single-side tags set left 7, top 5, right 8 and bottom 6 over the earlier box, and these
    // values stay in force for the later components.
    EXPECT_EQ(rs.At(1)->getPadding(), CEGUI::Rectf(7, 5, 8, 6));
    EXPECT_EQ(rs.At(1)->getVerticalFormatting(), CEGUI::VF_CENTRE_ALIGNED);
    const auto* image = rs.Image(2);
    ASSERT_NE(image, nullptr);
    // [iw='11'] overrides the width from [is='w:10 h:12'] while the height 12 stays.
    EXPECT_EQ(image->getSize(), CEGUI::Sizef(11, 12));
    EXPECT_TRUE(image->getAspectLock());
    EXPECT_EQ(image->getVerticalFormatting(), CEGUI::VF_STRETCHED);
    EXPECT_EQ(image->getPadding(), CEGUI::Rectf(7, 5, 8, 6));
    EXPECT_EQ(rs.At(3)->getVerticalFormatting(), CEGUI::VF_TOP_ALIGNED);
    // [al='yes'] gives false, so only a value such as 'True' turns the aspect lock on.
    EXPECT_FALSE(rs.At(3)->getAspectLock());
}

TEST_F(Markup, UnknownVerticalAlignmentIsLoggedAndIgnored) {
    Inspect rs = Parse(g_tagItemParser, "[va='xx']a");
    EXPECT_EQ(rs.At(0)->getVerticalFormatting(), CEGUI::VF_BOTTOM_ALIGNED);
    // The message must match the log text exactly, including its two blanks before "Ignoring!".
    EXPECT_TRUE(gui.LogContains(
        "MyRenderedStringParser::handleVertAlignment: unknown vertical alignment 'xx'.  Ignoring!"));
}

TEST_F(Markup, MinimumWidthPadsTheFollowingTextOnTheRight) {
    Inspect rs = Parse(g_tagItemParser, "Hits[spl='45.0']12[lp='2']7", gui.Font());
    ASSERT_EQ(rs.Count(), 3u);
    const CEGUI::Window* none = nullptr;
    const float hits = gui.Font()->getTextExtent("Hits");
    EXPECT_FLOAT_EQ(rs.At(0)->getPixelSize(none).d_width, hits);
    EXPECT_FLOAT_EQ(rs.At(0)->getPadding().d_max.d_x, 0.0f);
    // The text right after [spl] is widened to the 45-pixel minimum.
    EXPECT_FLOAT_EQ(rs.At(1)->getPixelSize(none).d_width, 45.0f);
    // The right padding is the left padding plus what is missing to the minimum width.
    const float seven = gui.Font()->getTextExtent("7");
    // For "7" with left padding 2, the right padding is 2 plus 45 minus (2 plus the width of "7").
    EXPECT_FLOAT_EQ(rs.At(2)->getPadding().d_max.d_x, 2.0f + (45.0f - (2.0f + seven)));

    // A text already wider than the minimum keeps its padding.
    Inspect wide = Parse(g_tagItemParser, "[spl='3']Hits", gui.Font());
    EXPECT_FLOAT_EQ(wide.At(0)->getPadding().d_max.d_x, 0.0f);
}

TEST_F(Markup, LongTagPartsAreCutAndNeverOverrun) {
    const std::string longName(300, 'n');
    const std::string longValue(300, '7');
    const std::string a = "[" + longName + "='1']x";
    // The tag with the 300-character name is not handled and is shown in full as text, then "x".
    EXPECT_EQ(Parse(g_tagItemParser, a.c_str()).Describe(), "[" + longName + "='1']+x");
    const std::string b = "[spl='" + longValue + "']x";
    // A 300-character value still lets the spl tag be consumed, so only "x" shows.
    EXPECT_EQ(Parse(g_tagItemParser, b.c_str()).Describe(), "x");
}

TEST_F(Markup, RandomMarkupNeverFails) {
    const char alphabet[] = "[]\\='ac \n1";
    // The fixed seed keeps every run on the same 3000 strings, so any failure can be reproduced
    // from the printed text.
    std::mt19937 rng(9);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int len = rng() % 24;
        // The minus one leaves out the array's terminating zero, so only the ten visible
        // characters are drawn.
        for (int i = 0; i < len; ++i) text += alphabet[rng() % (sizeof(alphabet) - 1)];
        size_t feeds = 0;
        for (char ch : text) feeds += ch == '\n';
        // Tags off, every line feed makes a line; tags on, a handled tag swallows its own.
        EXPECT_EQ(Parse(g_textParser, text.c_str(), gui.Font()).getLineCount(), feeds + 1)
            << text;
        // The tag parser may give fewer lines than line feeds plus one, never more.
        EXPECT_LE(Parse(g_tagItemParser, text.c_str(), gui.Font()).getLineCount(), feeds + 1)
            << text;
    }
}

TEST_F(Markup, WindowsParseTheirTextWithTheProgramsParser) {
    CEGUI::Window* label = CEGUI::WindowManager::getSingleton().createWindow(
        "TaharezLook/StaticText", "Label");
    gui.Root()->addChild(label);
    // The tag uses CEGUI's own colour syntax; the label must keep it visible, showing that windows
    // do not use CEGUI's parser.
    label->setText(Utf8("[colour='FFFF0000']红色"));
    Inspect rs(label->getRenderedString());
    // CEGUI's own parser would have taken the colour tag.
    EXPECT_EQ(rs.Describe(), "[colour='FFFF0000']+红色");
}

TEST(ImageRef, SystemNotationBecomesCeguiNotation) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"set:BgAndBtns image:bg.png", "BgAndBtns/bg.png"},
        {"  set:Avatar   image:frame1.png ", "Avatar/frame1.png"},
        {"set:myimage:x image:y", "myimage:x/y"},
        {"set:TaharezLook\timage:MouseArrow", "TaharezLook/MouseArrow"},
        {"set:ava\\p53.png image:full_image", "ava\\p53.png"},
        {"TaharezLook/MouseArrow", "TaharezLook/MouseArrow"},
        {"", ""},
        {"set: image:x", "set: image:x"},
        {"set:X image:", "set:X image:"},
        {"set:X", "set:X"},
        {"image:Y", "image:Y"},
    };
    // "set:A image:B" becomes "A/B", with blanks or tabs around the parts allowed; a name already
    // in "A/B" form passes through, and forms missing the set or image name are returned
    // unchanged; where the image is "full_image", only the set name comes back.
    for (const Case& c : cases) EXPECT_EQ(ConvertImageRef(std::string(c.in)), c.out) << c.in;
}

TEST(CeguiTexts, ChineseSurvivesTheTripThroughCegui) {
    // Two code points show that the bytes are decoded as UTF-8.
    EXPECT_EQ(CeguiText("中文").length(), 2u) << "read as UTF-8, not byte by byte";
    EXPECT_EQ(CeguiText(u"点击这里输入"), CeguiText("点击这里输入"));
    // The emoji lies outside the basic plane, so this round trip checks surrogate pairs both ways.
    EXPECT_EQ(WideText(CeguiText(u"提示😀")), u"提示😀");
    EXPECT_EQ(CeguiText(static_cast<const char*>(nullptr)), "");
}

using WindowPaths = NullGuiTest;

TEST_F(WindowPaths, PathsResolveUnderTheRootWindow) {
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* dlg = wm.createWindow("DefaultWindow", "LoginDlg");
    // A child with its parent's name checks that paths are followed step by step and not found by
    // name alone.
    CEGUI::Window* inner = wm.createWindow("DefaultWindow", "LoginDlg");
    CEGUI::Window* list = wm.createWindow("TaharezLook/Listbox", "ServerList");
    gui.Root()->addChild(dlg);
    dlg->addChild(inner);
    inner->addChild(list);

    EXPECT_EQ(RootWindow(), gui.Root());
    EXPECT_EQ(RootWindow()->getName(), kRootWindowName);
    EXPECT_EQ(FindWindow("LoginDlg/LoginDlg/ServerList"), list);
    EXPECT_EQ(FindWindow("LoginDlg"), dlg);
    // The root's own name, an empty path and a null path all give the root.
    EXPECT_EQ(FindWindow("background_wnd"), gui.Root());
    EXPECT_EQ(FindWindow(""), gui.Root());
    EXPECT_EQ(FindWindow(static_cast<const char*>(nullptr)), gui.Root());
    // The log is cleared so the check below sees only what the two failed lookups would have
    // written.
    gui.ClearLog();
    EXPECT_EQ(FindWindow("LoginDlg/Missing"), nullptr);
    EXPECT_EQ(FindWindow("Nothing/At/All"), nullptr);
    EXPECT_TRUE(gui.LogLines().empty()) << "a miss must not throw and log";

    CEGUI::Window* pic = wm.createWindow("TaharezLook/StaticImage", "Pic");
    dlg->addChild(pic);
    // The image reference is converted to CEGUI notation before the property is set.
    EXPECT_TRUE(SetImageProperty(pic, "Image", "set:TaharezLook image:MouseArrow"));
    EXPECT_EQ(pic->getProperty("Image"), "TaharezLook/MouseArrow");
    EXPECT_FALSE(SetImageProperty(pic, "NoSuchProperty", "set:TaharezLook image:MouseArrow"));
    // Both an unknown property and a null window give false instead of throwing.
    EXPECT_FALSE(SetImageProperty(nullptr, "Image", "set:TaharezLook image:MouseArrow"));
}

}  // namespace
