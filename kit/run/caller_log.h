// Messages for the BBS's caller log. The caller log itself comes later; until
// then a message is only shown, when asked.
#pragma once

#include <string_view>

// Logs text (cut to 128 characters) and, with shown, also shows it to the caller and on the
// local screen as a line of its own. Nothing is written to a log yet.
void log_message(std::string_view text, bool shown);
