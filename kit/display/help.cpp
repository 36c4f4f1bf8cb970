// Help topics.
#include "kit/display/help.h"

#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/console/paging.h"
#include "kit/display/display_events.h"
#include "kit/display/display_file.h"
#include "kit/state/door_state.h"
#include "kit/util/texts.h"

namespace {

constexpr int TOPIC_MAX = 40;

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// The heading's topic name, as far as it counts.
ShortString<40> heading_topic(std::string_view line) { return line.substr(1, TOPIC_MAX); }

// A topic prompt at a "~" line: an empty answer ends the help, any other one starts a search.
void ask_topic(HelpCursor* cursor) {
    if (cursor->topic.empty()) {
        prompt_none("Topic:");
    } else {
        // The topic is the caller's own typing: it goes in as a message parameter, which is
        // shown as stored and never looked at for macros.
        set_message_param2(cursor->topic);
        prompt_none("[$2$] Subtopic:");
    }
    ShortString<255> answer = take_answer_line();
    if (answer.empty()) {
        cursor->stop = true;
        cursor->showing = true;
        return;
    }
    upper_case(answer);
    if (!cursor->topic.empty()) cursor->topic += " ";
    cursor->topic += answer;
    cursor->showing = false;
    cursor->rewind = true;
}

}  // namespace

void show_help(std::string_view name) {
    display_events.caller_activity("Getting Help");
    display_file(name.substr(0, 50), DISPLAY_HELP);
}

bool help_step(std::string_view line, HelpCursor* cursor) {
    if (door.call_ended) {
        // Nobody is there to answer: a prompt would take the lost line's mark for a topic and
        // search the file again and again.
        cursor->stop = true;
        return false;
    }
    if (!cursor->showing) {
        if (!starts_with(line, ":")) return false;
        ShortString<40> heading = heading_topic(line);
        upper_case(heading);
        if (heading.view().substr(0, cursor->topic.length()) == cursor->topic.view()) {
            cursor->showing = true;
            cursor->topic = heading_topic(line);
        }
        return false;
    }
    if (starts_with(line, "~~")) {
        wait_enter();
        cursor->topic.clear();
        cursor->showing = true;
        cursor->rewind = true;
        return false;
    }
    if (starts_with(line, "~")) {
        ask_topic(cursor);
        return false;
    }
    if (starts_with(line, ":")) return false;   // the next section's heading
    emit_text(line);
    return true;
}

void help_register_events() { console_events_register({.help_asked = show_help}); }
