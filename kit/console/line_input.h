// The line editor that reads the caller's answers (backspace, erase-line, Tab,
// a length limit, masked echo, auto-enter) and shows the prompt and the typed
// text again after interrupted output; the question-and-answer prompts built on
// it; and the word splitter that takes stacked answers ("3;5", "A B,C") from
// door.input_line one word at a time.
//
// Where it lives: the line editor is the caller's input, but it sits in kit/console
// rather than beside the sysop's keys in kit/input, because the console floor's own
// More: prompt (paging, file_flags) and the display floor above it (the help file)
// ask their questions with it, and kit/input is above both.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

struct LineInputState {
    int16_t input_word_value;   // the digits of door.input_word as a decimal number, 0 without any (take_word)
};

// The one instance, for the whole run.
extern LineInputState line_input_state;

// Edits text (a default already in it is shown and can be edited) until Enter, the end of the
// call or, with auto_enter, until it holds max_length characters. With echo false every
// character shows as ".". A lost carrier leaves text as the one character 227 (NO_CHAR).
void line_input(ShortString<255>& text, int16_t max_length, bool echo, bool auto_enter);
// Empties text, then edits it with echo and without auto-enter.
void line_input_plain(ShortString<255>& text, int16_t max_length);
// Turns a character that is not allowed in an answer into 0 (unless the BBS keeps high ASCII).
void filter_input_char(uint8_t& c);
// Shows question and options, reads the upper-cased answer into door.input_line and ends the line.
void prompt_line(std::string_view question, std::string_view options);
// prompt_line with "(Enter)=none? " after the options.
void prompt_line_none(std::string_view question, std::string_view options);
// prompt_line with the options "(Enter)=none? ".
void prompt_none(std::string_view question);
// Removes and returns the first word of s (words end at a blank or control character, ";" or ",").
ShortString<128> next_word(ShortString<255>& s);
// Moves the next word of door.input_line into door.input_word and its digits into input_word_value.
void take_word();
// Puts door.input_word back in front of door.input_line.
void put_back_word();
// Edits the caller's answer in door.input_line (emptied first) and upper-cases it.
void read_answer_line();
// Replaces door.input_line: an answer the door stacks itself, or one it saved and gives back.
void set_answer_line(std::string_view text);
// Empties door.input_line: its stacked answers are used up or dropped.
void clear_answer_line();
// Hands back the whole of door.input_line and empties it: an answer taken as one value.
ShortString<255> take_answer_line();
// Upper-cases door.input_line in place.
void upper_case_answer_line();
// Keeps the first length characters of door.input_line.
void cut_answer_line(int length);
// Replaces door.input_word.
void set_answer_word(std::string_view word);
