// The sysop's answer translation: a text file that maps the first word of a caller's
// answer, for callers of at least a given security level, to another word, to a display
// file ("DISP-") or to an external command ("EXEC-"); and the display requests those
// entries make, checked against the BBS's file security list.
//
// Entry lines: level, from and to, the first two ended by a blank or ","; ";" starts a
// comment. A to ending in " NS" makes the following output non-stop.
//
// Where it lives: the translation is part of answering a prompt (the line editor and
// More: in kit/console), but it sits in kit/run because its entries show display files,
// run external commands and are checked against the file security list, all on the
// display and run floors; the console's prompts reach it from below through the console
// floor's hooks.
#pragma once

#include <string_view>

#include "kit/util/short_string.h"

constexpr int TRANSLATION_NAME_MAX = 50;     // the translation file's name, its language variant included
constexpr int TRANSLATION_LINE_MAX = 129;    // characters of an entry line that are read
constexpr int EXEC_COMMAND_MAX = 128;        // an EXEC- command and the caller's words after it

// Registers translate_answer for every answer a prompt takes.
void translation_register_events();
// Translates the first word of door.input_line with the translation file called name
// (name + the caller's language, when that file exists): the translated word, or the
// untranslated one, goes back in front of input_line. A DISP- entry shows its file; an
// EXEC- entry runs its command with the rest of the answer as quoted parameters and
// leaves "/" as the answer. A file that exists but cannot be opened ends the door.
void translate_answer(std::string_view name);
// Shows the named display file when it exists and the file security list allows it;
// otherwise logs and shows "Rejected DISP request: " and the name.
void display_request(std::string_view name);
