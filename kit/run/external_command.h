// External commands: one command line run through the command processor with the
// caller's line released for it, then the door put back (the line, the caller's
// records when the command may change them, $DOOR.CMD as the next answer and the
// result file shown). Values the caller controls (their name, city, phones, the
// words of their answer) reach the command only as positional parameters of the
// command processor, referred to in the way the sysop's quoting around the macro
// needs, so nothing a caller types or is called can change what runs.
//
// Where it lives: the command itself runs in kit/platform/command_processor; this
// module sits in kit/run because releasing the caller's line and putting the door back
// afterwards (the line, the caller's records from drop_file, the status line, the door's
// result and command files) is the run floor's work.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/platform/command_processor.h"
#include "kit/util/short_string.h"

// What the command processor is told in front of every command: an environment of
// 1000 bytes, and end after the command.
constexpr std::string_view COMMAND_PREFIX = "/e:1000 /c ";
constexpr int COMMAND_LINE_LIMIT = 126;   // commands this long or longer are not run

struct ExternalCommandState {
    int last_status;   // exit status of the latest command, -1 when it could not start (run_command)
};

extern ExternalCommandState external_command;

// Expands the macros of the sysop's command into two forms: dos_form, the text as the
// sysop sees it (for the length check, the debug file and the warnings), and host, the
// command processor's line, in which every value the macros give is a parameter of its
// own (word by word outside the sysop's quotes, whole inside them).
// Colour codes and action macros (@CLS@, @WAIT@ ...) do nothing in a command and go.
// A first word naming an existing file is run as that file (a .BAT through the command
// processor). caller_words, when given, follow as quoted parameters after one blank.
// shown_form, when given, is dos_form with every "$" and "@" of a caller's value made "?",
// for the warning lines, which are expanded again as they are shown and logged.
void expand_command(std::string_view command, std::string_view caller_words, ShortString<255>* dos_form,
                    HostCommand* host, ShortString<255>* shown_form = nullptr);
// A command of 126 characters or more: logs and shows "WARNING: COMMAND LINE
// TOO LONG!", the command and "PLEASE RE-CONFIGURE TO USE SHORTER DIRECTORY
// NAMES.", then empties the command so that it is not run.
void warn_command_line(ShortString<255>* command);
// Runs one command line: the macros expanded as above, a line of 126 characters or more
// with the prefix refused with the three warning lines; EXECSAVE=ON (exactly) writes the
// caller's records before and reads them back after; the line is closed around it;
// $DOOR.CMD becomes the next answer and $DOOR.RES is shown.
void run_command(std::string_view command);
// run_command with the caller's words after the command, each one a quoted parameter
// (the rest of an answer after a translated word).
void run_command_with_words(std::string_view command, std::string_view caller_words);
// Shows the door result file left by a program once (a bell first), then deletes it;
// nothing happens when there is none. Local paths in it are hidden from a remote caller
// by the display engine's result mode.
void show_result_file();
