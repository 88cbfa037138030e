// Layouts with spinners; see SpinnerLayout.h.
#include "ui/SpinnerLayout.h"

#include <CEGUI/CEGUI.h>

namespace {

// Validates only under the exact spinner pattern: each character must then be a digit, with a
// minus allowed only first, so "", "-" and "-12" pass and "1-2" fails; under any other pattern
// every string passes.
class IntegerMatcher final : public CEGUI::RegexMatcher {
public:
    void setRegexString(const CEGUI::String& regex) override { text_ = regex; }
    const CEGUI::String& getRegexString() const override { return text_; }
    MatchState getMatchStateOfString(const CEGUI::String& str) const override {
        if (text_ != "-?\\d*") return MS_VALID;
        for (size_t i = 0; i < str.length(); ++i) {
            const CEGUI::utf32 c = str[i];
            if (!((c >= '0' && c <= '9') || (c == '-' && i == 0))) return MS_INVALID;
        }
        return MS_VALID;
    }

private:
    CEGUI::String text_;
};

// Each box gets a matcher of its own: a spinner sets its integer pattern on its own box
// only, and every other box keeps taking any text. The matcher goes with its box.
bool GiveEditboxMatcher(const CEGUI::EventArgs& args) {
    // Runs for every window the manager creates during the load; a window that is not an edit box
    // is left alone.
    auto* box = dynamic_cast<CEGUI::Editbox*>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    if (!box) return false;
    auto* matcher = new IntegerMatcher;
    box->setValidator(matcher);
    box->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                        CEGUI::Event::Subscriber([matcher](const CEGUI::EventArgs& gone) {
                            auto* edit = static_cast<CEGUI::Editbox*>(
                                static_cast<const CEGUI::WindowEventArgs&>(gone).window);
                            edit->setValidator(nullptr);
                            delete matcher;
                            return false;
                        }));
    return false;
}

}  // namespace

CEGUI::Window* LoadLayoutWithSpinners(const CEGUI::String& file) {
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    // A CEGUI build that can make its own regex matcher needs no hook: the probe matcher is
    // destroyed at once and the layout loads plainly.
    if (CEGUI::RegexMatcher* builtIn = CEGUI::System::getSingleton().createRegexMatcher()) {
        CEGUI::System::getSingleton().destroyRegexMatcher(builtIn);
        return windows.loadLayoutFromFile(file);
    }
    CEGUI::Event::Connection hook =
        windows.subscribeEvent(CEGUI::WindowManager::EventWindowCreated, CEGUI::Event::Subscriber(GiveEditboxMatcher));
    // The hook is disconnected whether or not the load throws, so edit boxes created after the
    // load get no matcher.
    try {
        CEGUI::Window* root = windows.loadLayoutFromFile(file);
        hook->disconnect();
        return root;
    } catch (...) {
        hook->disconnect();
        throw;
    }
}
