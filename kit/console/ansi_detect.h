// Asking the caller's terminal whether it speaks ANSI (the cursor-position
// request), and the translation step every shown text passes first, which
// changes nothing but can trace the texts (KESTRNS=ON) for translators.
#pragma once

#include "kit/util/short_string.h"

// Sets ansi_mode when the caller's terminal answers the cursor-position request (at most
// 6 seconds); a local caller takes the local-graphics setting. Nothing when already on.
void ansi_detect();
// Reads the terminal's reply for at most 6 seconds; sets ansi_mode when it holds "[".
void await_ansi_reply();
// With KESTRNS=ON shows s in braces on a line of its own first; s itself is not changed.
void translate_text(ShortString<255>& s);
