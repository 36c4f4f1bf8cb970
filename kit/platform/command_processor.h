// Running the command processor (COMSPEC, /bin/sh when unset) for the door:
// one command and back, or an interactive shell for the sysop.
//
// The door hands over a DOS command tail such as "/e:1000 /c LOGOFF.BAT 3".
// The switches in front (/e:NNNN and /c, in any order and case) are DOS's;
// they are dropped, and "/c rest" runs `COMSPEC -c rest`. Without /c the sysop
// gets an interactive shell on the sysop's terminal (never on the caller's
// line), with the local console suspended around it; anything after the
// switches is then ignored, as DOS's COMMAND.COM does without /c.
//
// The command inherits the door's open files and environment, as on DOS, but
// none of its signal handling: every signal starts at its default and none is
// blocked. The door waits for it to end and reaps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int SHELL_TERMINAL_CONTROLLING = -2;   // the shell runs on /dev/tty, the controlling terminal
constexpr int SHELL_TERMINAL_NONE = -1;          // there is no sysop's terminal: no interactive shell

struct CommandState {
    void (*suspend)();      // console hook: give the terminal up before an interactive shell
    void (*resume)();       // console hook: take the terminal back after it
    int shell_terminal;     // descriptor of the sysop's terminal, or one of the SHELL_TERMINAL_ values
};

// The one instance.
extern CommandState command_state;

// Runs the command processor with a DOS command tail and waits for it to end.
// Returns its exit status (128 + signal number when a signal ended it), or -1
// with *error set to a DOS code when it cannot start: 2 COMSPEC not found,
// 5 not allowed (no sysop's terminal for an interactive shell), 8 no memory.
int run_command_processor(const char* command_tail, uint16_t* error = nullptr);
// Registers the console's hooks called around an interactive shell; nullptr for none.
void command_set_console_hooks(void (*suspend)(), void (*resume)());
// Chooses the terminal an interactive shell runs on: a descriptor the console
// owns, SHELL_TERMINAL_CONTROLLING (the default) or SHELL_TERMINAL_NONE.
void command_set_shell_terminal(int fd);
// Makes the process group `foreground` the terminal's foreground group again when another
// group holds it (a killed shell, or a job it left running, cannot give it back).
void take_terminal_back(int terminal, int foreground);

// ---- command lines in the command processor's own syntax ----
// The door puts a command together from the sysop's text (taken as the command
// processor's syntax, as written) and from values that must arrive as plain
// text whatever they hold (the caller's name, city or answer). A value never
// becomes part of the command's text: it is handed to the command processor as
// a positional parameter, and the text gets a reference to it written for the
// quoting the sysop's text is in at that point (bare, '...', "...", `...` or
// $(...)), so the value arrives as written whatever quotes surround it.

constexpr size_t HOST_COMMAND_SIZE = 2048;     // room for a command, its references included
constexpr int HOST_QUOTE_DEPTH = 16;           // nesting of quotes and substitutions followed

// The shell's quoting at a point of the sysop's text.
enum class HostQuote : uint8_t {
    bare,          // outside any quotes: a value splits into words at blanks, as on DOS
    single,        // inside '...': nothing is special
    doubled,       // inside "...": the value arrives as one word, blanks and all
    backquoted,    // inside `...`: a command of its own, bare within
    substitution,  // inside $(...): a command of its own, bare within
    parenthesis,   // inside (...) within a substitution or subshell
};

struct HostCommand {
    char text[HOST_COMMAND_SIZE];     // NUL-terminated
    size_t length;                    // characters in text
    char values[HOST_COMMAND_SIZE];   // the positional parameters, each NUL-terminated, one after another
    size_t values_length;             // bytes in values
    int value_count;                  // parameters in values ($1 to $value_count)
    HostQuote quotes[HOST_QUOTE_DEPTH];   // open quotes and substitutions, innermost last
    int depth;                        // entries in quotes; 0 is bare text
    bool escaped;                     // the text so far ends in a backslash that quotes the next character
    bool dollar;                      // the text so far ends in a "$" that can start a substitution
    bool overflow;                    // something did not fit: the command must not run
};

// Empties the command.
void host_command_clear(HostCommand* c);
// Appends text as it stands: the sysop's own command syntax (its quotes are followed).
void host_command_append_syntax(HostCommand* c, std::string_view text);
// Appends a value so that it arrives literally: outside quotes each of its
// blank-separated words is one parameter (blanks between words kept as they
// separate words on DOS); inside quotes the whole value takes the place the
// sysop's quotes give it.
void host_command_append_words(HostCommand* c, std::string_view text);
// The quoting in force at the end of the text so far.
HostQuote host_command_quote(const HostCommand* c);
// Appends the program named by the DOS name of an existing file: its host path,
// quoted; a batch file (.BAT) is handed to the command processor itself to read,
// so it needs no execute permission. False (nothing appended) when no such file exists.
bool host_command_append_program(HostCommand* c, std::string_view dos_name);
// Runs COMSPEC -c with the command, COMSPEC again as $0 and the values as $1 on, and
// waits for it: as run_command_processor. A command that overflowed does not run (-1, *error = 8).
int run_host_command(const HostCommand* c, uint16_t* error = nullptr);
