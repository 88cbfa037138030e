/*
 * Stateless page arithmetic: back and on move one page within 0 to count - 2 and turn page count -
 * 1 into -1, the page that follows new lines.
 */
#include "ui/ChatPager.h"

#include <cstdio>

int32_t ChatPageBack(int32_t page, int32_t count) {
    if (count < 1) count = 1;
    // With count 5, back from -1 gives 3 and on from 3 gives -1; with count 1 every step ends on
    // -1.
    page = page == -1 ? count - 2 : page - 1;
    if (page < 0) page = 0;
    if (page == count - 1) page = -1;
    return page;
}

int32_t ChatPageOn(int32_t page, int32_t count) {
    if (count < 1) count = 1;
    if (page == -1) return -1;
    ++page;
    return page >= count - 1 ? -1 : page;
}

std::string ChatPageNumberText(int32_t page, int32_t count) {
    char text[32];
    std::snprintf(text, sizeof text, "%3d/%3d", page < 0 ? count : page + 1, count);
    return text;
}

bool ChatSendLengthOk(size_t characters) {
    return characters >= kChatLineMinChars && characters <= kChatLineMaxChars;
}

float ChatFollowScroll(float oldPosition, float oldMaximum, float newMaximum) {
    // With nothing to scroll the reader sees the end, and follows it.
    return oldPosition >= oldMaximum || oldPosition > 0.9f * oldMaximum ? newMaximum : oldPosition;
}
