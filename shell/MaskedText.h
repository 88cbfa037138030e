// The text of masked edit boxes (passwords) in CEGUI's memory.
//
// CEGUI parses every window's text into its rendered form before the window is drawn, a
// masked box's too, and frees the parsed copies unwiped; a destroyed window's text goes the
// same way. GuardMaskedEditBoxes makes every edit box, while it is masked, parse its text as
// the mask it draws, and wipe its text when it is destroyed. Main thread only.
#pragma once
#include <CEGUI/String.h>

#include <string>

// Once the CEGUI system exists; again later does nothing.
void GuardMaskedEditBoxes();

// Overwrites a CEGUI text in place: its code points (with what a longer text left in the
// buffer past its end) and the UTF-8 form CEGUI may keep. The text keeps its length, as NULs.
void WipeCeguiString(CEGUI::String& text);

// A masked box's text as UTF-16 (characters outside the basic plane as two units), in one
// buffer that the caller wipes: the text converters' buffers are freed unwiped.
std::u16string PasswordUnits(const CEGUI::String& text);
