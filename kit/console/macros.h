// Macro expansion of the texts the door shows. For now only the @X colour
// codes are expanded; the caller, BBS and door macros ($NAME$, @TIMELEFT@,
// $RED$ ...) come later and pass through unchanged until then.
#pragma once

#include <string_view>

#include "kit/util/short_string.h"

// Maximum passes over one text: values may hold further codes, but a text cannot
// keep the expander busy for ever.
constexpr int MACRO_MAX_PASSES = 20;
// At most this many occurrences of one name are replaced per replace step.
constexpr int MACRO_MAX_REPLACEMENTS = 10;

// Expands the macros of s in place; a text without "$" or "@" is left alone. Never fails:
// unknown names stay, and the text is cut at 255 characters.
void expand_macros(ShortString<255>& s);
// The replace step shared by every macro: value (cut to 128 characters) takes the place of
// the first occurrence of name, searched from the start each time, at most 10 times.
void replace_macro(ShortString<255>& buffer, std::string_view name, std::string_view value);
