// A Yes/No question on the desktop for checks that run before the GUI exists.
#pragma once

// Writes "caption: text" to stderr, then, when a display can be opened, asks with Yes and
// No buttons. True for Yes (button, Y or Enter); No, N, Escape, the close box or no
// display answer No. TOLVEX_NO_MSGBOX keeps it to the stderr line and answers No.
bool AskNativeYesNo(const char* caption, const char16_t* text);
