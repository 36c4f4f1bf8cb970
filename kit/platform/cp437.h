// Code page 437, the PC's character set, as Unicode: every one of the 256 glyphs
// the PC's character generator draws, the control range included (01h is a smiley).
#pragma once

#include <cstdint>

// The Unicode character that shows code page 437 glyph `ch` (00h shows as a blank).
char32_t cp437_to_unicode(uint8_t ch);
// The code page 437 byte whose glyph is `cp`, or -1 when the PC has no such glyph.
// Printable ASCII maps to itself; the control range is never returned.
int unicode_to_cp437(char32_t cp);
