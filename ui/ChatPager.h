// The chat pager every chat window shares: which page the back and on buttons lead to,
// the page number text, the length check of a line to send, and the scroll rule of a
// page that follows new lines. Pages count from 0 (the oldest); -1 is the newest page,
// the one that follows new lines. Pure logic, no GUI.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kChatLineMinChars = 1;
constexpr size_t kChatLineMaxChars = 99;

// Page shown after "back" / "on" from `page` when the store holds `count` pages (a count
// below 1 counts as 1).
int32_t ChatPageBack(int32_t page, int32_t count);
int32_t ChatPageOn(int32_t page, int32_t count);

// "%3d/%3d": (page + 1, count), and (count, count) for the newest page (-1).
std::string ChatPageNumberText(int32_t page, int32_t count);

// A line of 1 to 99 characters may be sent.
bool ChatSendLengthOk(size_t characters);

// The scroll position after the text changed: a reader at or near the end (beyond 90 %
// of the old maximum, or at the end of a text that did not fill the box) follows to the
// new end, anyone else keeps his place.
float ChatFollowScroll(float oldPosition, float oldMaximum, float newMaximum);
