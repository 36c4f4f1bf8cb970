// What a terminal's keys send, as its terminfo entry says: the bytes a test
// types on the sysop's console to press a key on that kind of terminal.
#pragma once

#include <string>

// The string capability `cap` (such as "kf3" or "khome") of terminal type `term`; "" when
// the entry or the capability is missing.
std::string terminfo_string(const char* term, const char* cap);
