// Asking the caller's terminal whether it speaks ANSI, and UTF-8 (the cursor-position
// request), and the translation step every shown text passes first, which
// changes nothing but can trace the texts (KESTRNS=ON) for translators.
#pragma once

#include "kit/util/short_string.h"

// Sets ansi_mode when the caller's terminal answers the cursor-position request (at most
// 6 seconds); a local caller takes the local-graphics setting. Nothing when already on.
void ansi_detect();
// Reads the terminal's reply for at most 6 seconds; sets ansi_mode when it holds "[".
void await_ansi_reply();
// For a line whose KESCHARSET is auto and a caller with ANSI: sends a two-byte UTF-8
// character, asks where the cursor went, and has the line send and take UTF-8 when it
// moved one column (a UTF-8 terminal), code page 437 otherwise (at most 3 seconds).
void charset_detect();
// With KESTRNS=ON shows s in braces on a line of its own first; s itself is not changed.
void translate_text(ShortString<255>& s);
