// Least form of what the replay list window offers the network replay window, until that
// window is built: the clock conversion of frame counts and the list row whose text keeps
// its markup tags.
#pragma once
#include <CEGUI/widgets/ListboxTextItem.h>

#include <cstdint>

namespace replay_least {
// At 60 frames a second: whole hours, minutes % 60 and seconds % 60; each output optional.
inline void FramesToClock(int32_t frames, int32_t* hours, int32_t* minutes, int32_t* seconds) {
    const int32_t total = frames / 60;
    if (seconds) *seconds = total % 60;
    if (minutes) *minutes = (total / 60) % 60;
    if (hours) *hours = total / 3600;
}

// A list row whose text is parsed for markup ("[spl='45.0']"); "\[" shows a bracket.
inline CEGUI::ListboxTextItem* MakeTagItem(const CEGUI::String& text, uint32_t itemId) {
    auto* item = new CEGUI::ListboxTextItem(text, itemId);
    item->setTextParsingEnabled(true);
    return item;
}
}  // namespace replay_least
