// The translation step every shown text passes before macro expansion. The
// KESTRNS trace and the ANSI detection come later; until then a text passes
// unchanged.
#pragma once

#include "kit/util/short_string.h"

// Runs the translation step on s; it leaves the text as it is.
void translate_text(ShortString<255>& s);
