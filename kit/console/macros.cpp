// Macro expansion: the scan with its pass limit and the replace step.
#include "kit/console/macros.h"

#include "kit/console/colours.h"
#include "kit/errors/debug_file.h"
#include "kit/run/records.h"

void replace_macro(ShortString<255>& buffer, std::string_view name, std::string_view value) {
    if (name.empty()) return;
    value = value.substr(0, 128);
    for (int i = 0; i < MACRO_MAX_REPLACEMENTS; ++i) {
        int at = buffer.find(name);
        if (at == 0) return;
        buffer.erase(at, static_cast<int>(name.size()));
        buffer.insert(at, value);
    }
}

void expand_macros(ShortString<255>& s) {
    if (s.find("$") == 0 && s.find("@") == 0) return;
    // A translator tracing a foreign-language run wants the "{" texts exactly as stored.
    if (debug_file_state.debug_file_is_open && field_byte(pcbsys, pcbsys_fields::language) != ' ' && s.at(1) == '{')
        return;
    ShortString<255> work = s;
    // Each time a code was found the scan starts over, so codes behind one that the
    // colour step stopped at are still reached.
    for (int passes = 1;; ++passes) {
        int p = work.find("@X");
        if (p == 0) break;
        expand_colour_codes(work, p);
        if (passes >= MACRO_MAX_PASSES) break;
    }
    s = work;
}
