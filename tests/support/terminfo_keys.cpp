// Terminal capabilities read from the terminfo database, kept to this file since
// <term.h> defines many short macro names.
#include "tests/support/terminfo_keys.h"

#include <curses.h>
#include <term.h>

std::string terminfo_string(const char* term, const char* cap) {
    TERMINAL* saved = cur_term;
    int error = 0;
    if (setupterm(const_cast<char*>(term), -1, &error) != OK) {
        cur_term = saved;
        return "";
    }
    TERMINAL* loaded = cur_term;
    const char* value = tigetstr(const_cast<char*>(cap));
    std::string result = value == nullptr || value == reinterpret_cast<const char*>(-1) ? "" : value;
    del_curterm(loaded);
    cur_term = saved;
    return result;
}
