// Macro expansion of the texts the door shows: names such as $NAME$ or @TIMELEFT@ that stand
// for a value of the caller, the BBS or the door, the message parameters $2$ to $8S$, colour
// names ($RED$ ...), actions (@CLS@, @MORE@, @WAIT@, @BEEP@ ...) and the @X colour codes.
//
// No state is kept between calls. The work buffer lives in each call, because @WAIT@ shows
// its prompt (itself an expanded text) while the outer expansion is still under way.
#pragma once

#include <string_view>

#include "kit/util/short_string.h"

// Maximum number of times the scan starts over for one text: values may hold further names,
// but a text cannot keep the expander busy for ever.
constexpr int MACRO_MAX_PASSES = 20;
// At most this many occurrences of one name are replaced per replace step.
constexpr int MACRO_MAX_REPLACEMENTS = 10;
// A value is cut to this many characters before it takes a name's place.
constexpr int MACRO_VALUE_MAX = 128;
// Names in macro_table.
constexpr int MACRO_COUNT = 71;

// Every macro name, in the order the scan looks for them: a lower index is always handled
// first. Names are case-sensitive and found anywhere in a text.
extern const std::string_view macro_table[MACRO_COUNT];

// Expands the macros of s in place; a text without "$" or "@" is left alone at once. With the
// debug file open and a foreign language in use, a text that begins with "{" stays as it is
// (a translator wants those texts exactly as stored). Never fails: unknown names stay, values
// are cut at 128 characters and the text at 255. Action macros act while the text is expanded
// (@CLS@, $NONSTOP$ and @MORE@ change the paging count, @WAIT@ waits for Enter, @BEEP@ beeps).
void expand_macros(ShortString<255>& s);
// Registers expand_macros for the error layer's fatal messages and header lines.
void macros_register_events();
// The replace step shared by every macro and colour code: value (cut to 128 characters) takes
// the place of the first occurrence of name, searched from the start each time, at most 10
// times. An empty name replaces nothing.
void replace_macro(ShortString<255>& buffer, std::string_view name, std::string_view value);
// A decimal text (its first 128 characters) with "," before every group of three characters
// counted from the right; a trailing "k" and a leading "-" stay outside the groups:
// "1234567" gives "1,234,567", "1234k" gives "1,234k", "-1234" gives "-1,234".
ShortString<128> format_count(std::string_view text);
